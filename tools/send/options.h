#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelin::send {

// What the command line asks for.
struct Options {
  enum class Action { Send, Help, Version };
  Action action = Action::Send;
  std::string host;
  std::uint16_t port = 0;
  std::string file = "-";         // "-" is raw s16le on standard input
  std::optional<double> toneHz;   // a sine tone instead of the file
  std::optional<double> seconds;  // stop after this much audio
  std::size_t blockBytes = 10240;
  double rate = 1.0;
  bool loop = false;
  bool quiet = false;
  std::string timestampsPath;  // empty: no timestamp log
};

struct ParseResult {
  Options options;
  std::string error;  // names the faulty argument; empty when parsing succeeded
};

// Parses argv[1..] ("--name value", "--name=value", "-x value", "--" ends the options).
ParseResult parseOptions(const std::vector<std::string>& args);

// The --help text.
std::string helpText();

}  // namespace tavelin::send

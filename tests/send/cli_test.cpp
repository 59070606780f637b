// tavelin-send's command line: help and version, and one row per kind of mistake.
#include <gtest/gtest.h>

#include <fstream>

#include "sender_harness.h"

namespace tavelin::send::test {
namespace {

struct CliCase {
  const char* name;
  // Kept as templates because the port and the directory exist only once the test runs.
  std::vector<std::string> args;  // "{port}" and "{dir}" are filled in per run
  int exitCode;
  std::string message;  // must appear in standard output (exit 0) or standard error
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const CliCase& row, std::ostream* out) { *out << row.name; }

class SenderCommandLine : public testing::TestWithParam<CliCase> {};

// Runs the sender once per row, with a fresh directory and receiver, and checks exit code, message
// and that nothing was sent.
TEST_P(SenderCommandLine, ExitsWithMessage) {
  const CliCase& row = GetParam();
  TempDir dir;
  Receiver receiver;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // sender starts.
  std::ofstream(dir.path("notaudio.wav")) << "this is not a sound file\n";
  std::vector<std::string> args;
  // Taken by value, since the row is const and the placeholders are replaced in the copy.
  for (std::string arg : row.args) {
    if (arg == "{port}") arg = receiver.portText();
    // Six characters cover "{dir}" and the slash after it, so a row must write both:
    // "{dir}/absent.wav" gives "absent.wav" inside the directory.
    if (arg.starts_with("{dir}")) arg = dir.path(arg.substr(6));
    args.push_back(arg);
  }

  const RunResult run = runSender(args, dir, &receiver, "/dev/null", std::chrono::seconds(10));

  EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
  const std::string& shown = row.exitCode == 0 ? run.out : run.err;
  EXPECT_NE(shown.find(row.message), std::string::npos) << "got: " << shown;
  // Holds for help and version as well as for mistakes: none of these rows may put audio on the
  // wire.
  EXPECT_TRUE(run.datagrams.empty());
}

// Exit code 1 marks a well-formed command whose file or host fails, 2 a mistake in the command
// line itself. Numeric rows sit just past a limit where there is one: 65536 is one above the
// highest port, 65508 one above the largest UDP payload over IPv4, and an odd 1001 would cut a
// two-byte sample in half.
const CliCase kCases[] = {
    {"help", {"--help"}, 0, "Usage: tavelin-send [OPTION]... HOST PORT [FILE|-]"},
    {"version", {"--version"}, 0, "tavelin-send (Tavelin) "},
    {"missingFile", {"127.0.0.1", "{port}", "{dir}/absent.wav"}, 1, "absent.wav"},
    {"notAudio", {"127.0.0.1", "{port}", "{dir}/notaudio.wav"}, 1, "cannot read '"},
    {"unknownHost",
     {"no-such-host.invalid", "{port}", "--tone", "440"},
     1,
     "unknown host 'no-such-host.invalid'"},
    {"portZero", {"127.0.0.1", "0", "--tone", "440"}, 2, "invalid port '0'"},
    {"portTooLarge", {"127.0.0.1", "65536", "--tone", "440"}, 2, "invalid port '65536'"},
    {"portNotNumber", {"127.0.0.1", "http", "--tone", "440"}, 2, "invalid port 'http'"},
    {"portTrailingText", {"127.0.0.1", "80x", "--tone", "440"}, 2, "invalid port '80x'"},
    {"missingPort", {"127.0.0.1"}, 2, "missing PORT"},
    {"unknownOption", {"--frobnicate", "127.0.0.1", "{port}"}, 2, "unknown option '--frobnicate'"},
    {"unknownShortOption", {"-x", "127.0.0.1", "{port}"}, 2, "unknown option '-x'"},
    {"optionWithoutValue", {"127.0.0.1", "{port}", "--block"}, 2, "option '--block' needs a value"},
    {"flagWithValue", {"--loop=yes", "127.0.0.1", "{port}"}, 2, "option '--loop' takes no value"},
    {"blockTooLarge", {"--block=65508", "127.0.0.1", "{port}"}, 2, "invalid block size '65508'"},
    {"blockSplitsASample", {"--block", "1001", "127.0.0.1", "{port}"}, 2, "invalid block size '1001'"},
    {"rateNotNumber", {"--rate", "fast", "127.0.0.1", "{port}"}, 2, "invalid rate 'fast'"},
    {"toneWithFile", {"--tone", "440", "127.0.0.1", "{port}", "x.wav"}, 2, "--tone takes no FILE"},
    {"loopOnStdin",
     {"--loop", "127.0.0.1", "{port}", "-"},
     2,
     "--loop cannot repeat standard input"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SenderCommandLine, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelin::send::test

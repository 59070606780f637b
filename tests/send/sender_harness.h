#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Helpers for running tavelin-send as a child process against a socket of the test.
namespace tavelin::send::test {

std::int64_t monotonicNs();

// A fresh directory under /tmp, removed with its files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::int64_t arrivalNs = 0;  // CLOCK_MONOTONIC when the test read it
};

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class Receiver {
 public:
  Receiver();
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  int fd() const { return fd_; }
  // Appends every datagram already waiting; never blocks.
  void drain(std::vector<Datagram>* into);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct RunResult {
  int exitCode = -1;  // 128 + signal number when a signal ended it
  std::string out;
  std::string err;
  std::vector<Datagram> datagrams;
};

// One tavelin-send child; its standard output and error go to files in `dir`, its
// standard input comes from `stdinPath` (default /dev/null). Killed if still running
// when destroyed.
class SenderProcess {
 public:
  SenderProcess(const std::vector<std::string>& args, const TempDir& dir,
                const std::string& stdinPath = "/dev/null");
  ~SenderProcess();
  SenderProcess(const SenderProcess&) = delete;
  SenderProcess& operator=(const SenderProcess&) = delete;

  void signal(int number) const;
  // Collects datagrams from `receiver` (may be null) until the child ends or `until`
  // returns true; false when the time ran out first.
  bool collect(Receiver* receiver, std::chrono::milliseconds timeout, RunResult* result,
               bool (*until)(const RunResult&) = nullptr);
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Runs tavelin-send to its end (at most `timeout`) and collects what it sent.
RunResult runSender(const std::vector<std::string>& args, const TempDir& dir, Receiver* receiver,
                    const std::string& stdinPath = "/dev/null",
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Writes a sound file with libsndfile; `frames` interleaved samples per channel.
void writeSound(const std::string& path, int format, int channels, int rate,
                std::span<const std::int16_t> samples);
void writeSound(const std::string& path, int format, int channels, int rate,
                std::span<const float> samples);

// The concatenated payloads read back as s16le samples.
std::vector<std::int16_t> samplesOf(const std::vector<Datagram>& datagrams);

}  // namespace tavelin::send::test

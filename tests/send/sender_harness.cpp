/*
 * Starts the sender as a child process and gathers what it did: datagrams from a loopback socket,
 * output text from files, and the exit status from waitpid. A Receiver has to exist first, because
 * its port goes into the child's arguments. Constructing a SenderProcess spawns the child; collect
 * then alternates between draining the socket and asking whether the child has ended, adding to
 * the caller's RunResult, so later calls can continue the same result. Failed setup steps throw
 * std::runtime_error through check.
 */
#include "sender_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavelin::send::test {
namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// `write` is sf_writef_short or sf_writef_float, which count frames, not samples: 6 samples in 2
// channels are 3 frames. `channels` must not be 0.
template <typename Sample, typename Write>
void writeSoundWith(const std::string& path, int format, int channels, int rate,
                    std::span<const Sample> samples, Write write) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  check(file != nullptr, "cannot create " + path + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
  const bool complete = write(file, samples.data(), frames) == frames;
  // Closed before the check, so the handle is released even when a short write makes check throw.
  sf_close(file);
  check(complete, "cannot write " + path);
}

}  // namespace

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2,000,000,005.
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/tavelin-send-test-XXXXXX";
  check(mkdtemp(pattern) != nullptr, "mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Receiver::Receiver() {
  // Close-on-exec keeps the socket out of the child; non-blocking lets drain stop once the queue
  // is empty.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  check(fd_ >= 0, "socket failed");
  const int bufferBytes = 4 << 20;  // room for bursts at high rate factors
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  check(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed");
  check(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
  port_ = ntohs(address.sin_port);
}

Receiver::~Receiver() { close(fd_); }

void Receiver::drain(std::vector<Datagram>* into) {
  // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so recv cannot cut a datagram
  // short.
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const ssize_t size = recv(fd_, buffer.data(), buffer.size(), 0);
    if (size < 0) return;
    into->push_back(
        {std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), monotonicNs()});
  }
}

SenderProcess::SenderProcess(const std::vector<std::string>& args, const TempDir& dir,
                             const std::string& stdinPath)
    : outPath_(dir.path("sender.out")), errPath_(dir.path("sender.err")) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pointers borrow the strings in `args`, which outlive the spawn call; the list must end in
  // a null pointer.
  std::vector<char*> argv{const_cast<char*>(TAVELIN_SEND_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int failure = posix_spawn(&pid_, TAVELIN_SEND_EXE, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  check(failure == 0, "cannot start " TAVELIN_SEND_EXE);
}

SenderProcess::~SenderProcess() {
  // pid_ is -1 once collect has reaped the child, so a reused process id is not signalled.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void SenderProcess::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

bool SenderProcess::collect(Receiver* receiver, std::chrono::milliseconds timeout,
                            RunResult* result, bool (*until)(const RunResult&)) {
  const std::int64_t deadline = monotonicNs() + std::int64_t{timeout.count()} * 1'000'000;
  while (pid_ > 0) {
    // poll ignores a negative descriptor, so without a receiver this is a plain 5 ms wait.
    pollfd ready{receiver != nullptr ? receiver->fd() : -1, POLLIN, 0};
    poll(&ready, 1, 5);
    if (receiver != nullptr) receiver->drain(&result->datagrams);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The child may have sent more between the last drain and its exit.
      if (receiver != nullptr) receiver->drain(&result->datagrams);
      result->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result->out = readWhole(outPath_);
      result->err = readWhole(errPath_);
      return true;
    }
    // The child still runs here: only the datagrams are up to date, and running() tells this case
    // from a finished child.
    if (until != nullptr && until(*result)) return true;
    if (monotonicNs() > deadline) return false;
  }
  return true;
}

RunResult runSender(const std::vector<std::string>& args, const TempDir& dir, Receiver* receiver,
                    const std::string& stdinPath, std::chrono::milliseconds timeout) {
  RunResult result;
  SenderProcess sender(args, dir, stdinPath);
  check(sender.collect(receiver, timeout, &result), "tavelin-send did not finish in time");
  return result;
}

void writeSound(const std::string& path, int format, int channels, int rate,
                std::span<const std::int16_t> samples) {
  writeSoundWith(path, format, channels, rate, samples, sf_writef_short);
}

void writeSound(const std::string& path, int format, int channels, int rate,
                std::span<const float> samples) {
  writeSoundWith(path, format, channels, rate, samples, sf_writef_float);
}

std::vector<std::int16_t> samplesOf(const std::vector<Datagram>& datagrams) {
  std::vector<std::uint8_t> bytes;
  for (const Datagram& datagram : datagrams) {
    bytes.insert(bytes.end(), datagram.bytes.begin(), datagram.bytes.end());
  }
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Low byte first: 0x34 0x12 gives 0x1234. Joining the payloads beforehand keeps samples whole
    // that straddle two datagrams.
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

}  // namespace tavelin::send::test

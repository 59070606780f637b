#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace tavelin::send {

class BlockReader;
class Pacer;
class UdpTarget;

// Told of every datagram just after it went out, on the sending thread: it runs in the
// slack before the next deadline, so it must be quick and must not allocate.
class SendObserver {
 public:
  virtual ~SendObserver() = default;
  // `sentNs` is CLOCK_MONOTONIC read immediately before the send; sequence counts from 0.
  // The first datagram's `sentNs` is the schedule's time zero.
  virtual void sent(std::uint64_t sequence, std::int64_t sentNs, std::size_t bytes) = 0;
};

struct SendStats {
  std::uint64_t datagrams = 0;
  std::uint64_t bytes = 0;
  std::int64_t elapsedNs = 0;  // from the first send to the end of the last block's audio
  bool stopped = false;        // a stop request ended the run early
  std::string error;           // the system's text when a send failed
};

// Sends the blocks one per datagram, the first at once (time zero) and each next one at
// its deadline, then waits out the last block's audio. `buffer` is the one payload buffer;
// its size is the datagram size. Returns early, with stopped set, once *stop is set.
SendStats sendPaced(BlockReader& blocks, const UdpTarget& target, Pacer& pacer,
                    std::span<std::uint8_t> buffer, std::span<SendObserver* const> observers,
                    const volatile std::sig_atomic_t* stop);

// Writes "sequence monotonic-ns bytes" per datagram to a file, through a buffer made once.
class TimestampLog final : public SendObserver {
 public:
  // false with the system's text in *error when `path` cannot be created.
  bool open(const std::string& path, std::string* error);
  // Flushes and closes; false with the system's text when anything failed to be written.
  bool close(std::string* error);
  ~TimestampLog() override;

  void sent(std::uint64_t sequence, std::int64_t sentNs, std::size_t bytes) override;

 private:
  std::FILE* file_ = nullptr;
  int writeErrno_ = 0;  // the first failed write's errno
};

}  // namespace tavelin::send

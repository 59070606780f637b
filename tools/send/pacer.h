#pragma once

#include <csignal>
#include <cstdint>

namespace tavelin::send {

// CLOCK_MONOTONIC now, in nanoseconds.
std::int64_t monotonicNs();

// Real-time pacing by absolute deadlines: the datagram that starts at byte offset B of
// the stream is due at start + B / (88,200 bytes/s × rate), each deadline computed from
// the start, so rounding and wake-up lateness never add up over a long run.
class Pacer {
 public:
  explicit Pacer(double rateFactor);

  // Makes now the stream's time zero.
  void start();
  std::int64_t startNs() const { return startNs_; }
  // CLOCK_MONOTONIC time at which the byte at `offset` is due.
  std::int64_t deadlineNs(std::uint64_t offset) const;
  // Sleeps with clock_nanosleep(TIMER_ABSTIME) until `deadline`; returns false early when
  // a signal handler has set *stop. Returns at once for a deadline already past.
  bool waitUntil(std::int64_t deadline, const volatile std::sig_atomic_t* stop) const;

 private:
  double nsPerByte_ = 0;
  std::int64_t startNs_ = 0;
};

}  // namespace tavelin::send

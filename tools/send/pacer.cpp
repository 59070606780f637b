/*
 * Converts byte offsets into points on the monotonic clock and sleeps until them. start() has to
 * run before deadlineNs(), which counts from the time it stores.
 */
#include "pacer.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "source.h"

namespace tavelin::send {

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// At rate 1 a byte lasts about 11,338 ns, so offset 10240 is due about 116.1 ms after the start;
// rate 2 halves that.
Pacer::Pacer(double rateFactor)
    : nsPerByte_(1e9 / (double{kSampleRate} * kBytesPerSample * rateFactor)) {}

void Pacer::start() { startNs_ = monotonicNs(); }

std::int64_t Pacer::deadlineNs(std::uint64_t offset) const {
  return startNs_ + std::llround(static_cast<double>(offset) * nsPerByte_);
}

bool Pacer::waitUntil(std::int64_t deadline, const volatile std::sig_atomic_t* stop) const {
  const timespec at{static_cast<time_t>(deadline / 1'000'000'000),
                    static_cast<long>(deadline % 1'000'000'000)};
  while (!*stop) {
    const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    // The flag is read again because a signal may arrive just as the sleep ends.
    if (result != EINTR) return !*stop;
  }
  return false;
}

}  // namespace tavelin::send

/*
 * Adds up the bytes of the datagrams sent and redraws a single terminal line from the total. The
 * send times passed in serve as its clock, so it makes no clock calls of its own.
 */
#include "progress.h"

#include <cinttypes>
#include <cstdio>

#include "source.h"

namespace tavelin::send {
namespace {

constexpr double kBytesPerSecond = double{kSampleRate} * kBytesPerSample;
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::optional<std::uint64_t> totalBytes) : total_(totalBytes) {}

void Progress::sent(std::uint64_t sequence, std::int64_t sentNs, std::size_t bytes) {
  bytes_ += bytes;
  const bool last = total_ && bytes_ >= *total_;
  // The first and the last datagram are drawn regardless of the 0.1 s gap, so a bar doesn't stop
  // short of its end.
  if (drawn_ && !last && sentNs - lastDrawNs_ < 100'000'000) return;
  drawn_ = true;
  lastDrawNs_ = sentNs;
  const double seconds = static_cast<double>(bytes_) / kBytesPerSecond;
  // A known length of 0 is handled like an unknown one, as it would divide by zero below.
  if (!total_ || *total_ == 0) {
    std::fprintf(stderr, "\r%8.1f s sent, %" PRIu64 " datagrams\033[K", seconds, sequence + 1);
    return;
  }
  const double fraction = static_cast<double>(bytes_) / static_cast<double>(*total_);
  // The extra byte stays zero and ends the string.
  char bar[kBarWidth + 1] = {};
  const int full = static_cast<int>(fraction * kBarWidth);
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < full ? '#' : '-';
  std::fprintf(stderr, "\r[%s] %3d%% %8.1f / %.1f s\033[K", bar, static_cast<int>(fraction * 100),
               seconds, static_cast<double>(*total_) / kBytesPerSecond);
}

void Progress::finish() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

}  // namespace tavelin::send

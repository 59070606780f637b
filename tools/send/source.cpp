/*
 * Produces samples either by computing a sine or by reading raw bytes from a descriptor, both into
 * the caller's span.
 */
#include "source.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tavelin::send {

// 441 Hz gives a step of 0.01 cycles, a period of 100 samples.
ToneSource::ToneSource(double hz) : step_(hz / kSampleRate) {}

std::size_t ToneSource::read(std::span<std::int16_t> out) {
  for (auto& sample : out) {
    sample =
        static_cast<std::int16_t>(std::lrint(16384.0 * std::sin(2 * std::numbers::pi * phase_)));
    phase_ += step_;
    // Dropping whole cycles keeps the phase small, so it loses no precision over a long run.
    phase_ -= std::floor(phase_);
  }
  return out.size();
}

bool ToneSource::rewind() {
  phase_ = 0;
  return true;
}

RawSource::RawSource(int fd) : fd_(fd) {}

std::size_t RawSource::read(std::span<std::int16_t> out) {
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  const std::size_t want = out.size_bytes();
  std::size_t have = 0;
  if (hasPending_ && want > 0) {
    bytes[have++] = pending_;
    hasPending_ = false;
  }
  // A pipe may deliver less than asked for, so reading goes on until the span is full.
  while (have < want) {
    const ssize_t n = ::read(fd_, bytes + have, want - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n == 0 || errno == EINTR) {
      break;  // the end, or a stop request: hand over what there is
    } else {
      error_ = std::strerror(errno);
      break;
    }
  }
  // After 5 bytes, two samples are returned and the fifth byte opens the next call's buffer.
  if (have % 2 != 0) {  // keep half a sample for the next call; dropped at the end
    pending_ = bytes[have - 1];
    hasPending_ = true;
  }
  const std::size_t samples = have / 2;
  // The input is little-endian, so a big-endian host has to swap each pair.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < samples; ++i) {
      const auto u = static_cast<std::uint16_t>(out[i]);
      out[i] = static_cast<std::int16_t>((u >> 8) | (u << 8));
    }
  }
  return samples;
}

}  // namespace tavelin::send

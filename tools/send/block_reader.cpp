/*
 * Serves a source's samples as little-endian bytes in blocks of whatever size the caller asks for.
 * next() takes the byte held over from the last block first, then draws samples through refill(),
 * which restarts the source when looping. The limit is counted in bytes delivered, so a split
 * sample is charged to both blocks.
 */
#include "block_reader.h"

#include <algorithm>

#include "source.h"

namespace tavelin::send {

BlockReader::BlockReader(Source& source, bool loop, std::optional<std::uint64_t> limitSamples)
    : source_(source), loop_(loop) {
  const std::optional<std::uint64_t> pass = source.length();  // samples in one pass
  std::optional<std::uint64_t> samples;
  if (!loop || (pass && *pass == 0)) samples = pass;  // a looped pass that is not empty never ends
  if (limitSamples && (!samples || *limitSamples < *samples)) samples = limitSamples;
  if (samples) total_ = *samples * kBytesPerSample;
  if (limitSamples) remaining_ = *limitSamples * kBytesPerSample;
}

std::optional<std::uint64_t> BlockReader::totalBytes() const { return total_; }

std::size_t BlockReader::next(std::span<std::uint8_t> block) {
  std::size_t size = block.size();
  if (remaining_) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *remaining_));
  std::size_t filled = 0;
  if (pending_ && size > 0) {
    block[filled++] = pendingByte_;
    pending_ = false;
  }
  while (filled < size) {
    // Rounds up, so only the last sample can be split: a block of 5 bytes asks for 3 samples and
    // holds back one byte, and the next block of 5 starts with it and asks for 2.
    const std::size_t samples = refill((size - filled + 1) / 2);
    if (samples == 0) break;
    for (std::size_t i = 0; i < samples; ++i) {
      const auto u = static_cast<std::uint16_t>(scratch_[i]);
      block[filled++] = static_cast<std::uint8_t>(u & 0xff);
      if (filled < size) {
        block[filled++] = static_cast<std::uint8_t>(u >> 8);
      } else {
        pendingByte_ = static_cast<std::uint8_t>(u >> 8);
        pending_ = true;
      }
    }
  }
  if (remaining_) *remaining_ -= filled;
  return filled;
}

std::size_t BlockReader::refill(std::size_t maxSamples) {
  const std::span<std::int16_t> out(scratch_.data(), std::min(maxSamples, scratch_.size()));
  std::size_t got = source_.read(out);
  // A pass that gave nothing is not repeated, so an empty source ends instead of looping forever.
  // A source with an error is not rewound either, as its end was a failure.
  if (got == 0 && loop_ && passHadSamples_ && source_.error().empty() && source_.rewind()) {
    passHadSamples_ = false;
    got = source_.read(out);
  }
  if (got > 0) passHadSamples_ = true;
  return got;
}

}  // namespace tavelin::send

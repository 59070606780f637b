#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavelin::send {

class Source;

// Cuts a source's samples into datagram payloads of s16le bytes, repeating the source
// when asked and stopping after an optional number of samples. A payload may end in
// the middle of a sample (odd block sizes); the next one starts with its other byte.
class BlockReader {
 public:
  BlockReader(Source& source, bool loop, std::optional<std::uint64_t> limitSamples);

  // Fills `block` with the next bytes; fewer than block.size() only at the end, 0 after it.
  // Never allocates.
  std::size_t next(std::span<std::uint8_t> block);
  // Bytes in the whole stream when that is known in advance.
  std::optional<std::uint64_t> totalBytes() const;

 private:
  // Reads more samples, rewinding once at the end of a pass when looping; 0 at the end.
  std::size_t refill(std::size_t maxSamples);

  Source& source_;
  bool loop_ = false;
  std::optional<std::uint64_t> remaining_;  // bytes left under the limit
  std::optional<std::uint64_t> total_;
  bool passHadSamples_ = false;  // guards --loop on an empty source
  bool pending_ = false;         // the high byte of the last sample is still to go
  std::uint8_t pendingByte_ = 0;
  std::array<std::int16_t, 4096> scratch_{};
};

}  // namespace tavelin::send

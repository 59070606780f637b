/*
 * Builds audio blocks that carry their own number and finds them again in a recording. TaggedBlock
 * puts a marker, the number and a check ahead of a tone, and FindTags reads them back with their
 * positions. No sample written is zero, so SilentRuns can take zeros for gaps.
 */
#include "tagged_audio.h"

#include <cmath>

namespace {

constexpr int16_t kMagic0 = 0x7EA1;
constexpr int16_t kMagic1 = -0x15C3;
constexpr int kTagSamples = 5;

// Three 11-bit fields, each offset by one so that no tag sample is zero.
int16_t Field(uint32_t value) { return static_cast<int16_t>(1 + (value & 0x7FF)); }
uint32_t Check(uint32_t seq) { return (seq * 2654435761u) >> 21; }

}  // namespace

std::vector<int16_t> TaggedBlock(uint32_t seq) {
  std::vector<int16_t> block(kBlockSamples);
  block[0] = kMagic0;
  block[1] = kMagic1;
  // The two fields hold 22 bits, so numbers must stay below 4,194,304. Number 5000 is stored as
  // 905 and 3, read back as 904 + 2 * 2048.
  block[2] = Field(seq);
  block[3] = Field(seq >> 11);
  block[4] = Field(Check(seq));
  // A 441 Hz tone well below the tag's magnitude, shifted off zero.
  for (size_t i = kTagSamples; i < kBlockSamples; ++i) {
    const double phase = 2 * M_PI * 441.0 * static_cast<double>(i) / kSampleRate;
    int16_t value = static_cast<int16_t>(std::lround(3000 * std::sin(phase)));
    block[i] = value == 0 ? 1 : value;
  }
  return block;
}

std::vector<FoundTag> FindTags(const std::vector<int16_t>& samples, uint64_t base) {
  std::vector<FoundTag> found;
  for (size_t i = 0; i + kTagSamples <= samples.size(); ++i) {
    if (samples[i] != kMagic0 || samples[i + 1] != kMagic1) continue;
    const uint32_t low = static_cast<uint32_t>(samples[i + 2] - 1) & 0x7FF;
    const uint32_t high = static_cast<uint32_t>(samples[i + 3] - 1) & 0x7FF;
    const uint32_t seq = low | high << 11;
    if (Field(Check(seq)) != samples[i + 4]) continue;
    found.push_back({seq, base + i});
    i += kTagSamples - 1;
  }
  return found;
}

std::vector<size_t> SilentRuns(const std::vector<int16_t>& samples, size_t from, size_t to,
                               size_t minRun) {
  std::vector<size_t> runs;
  size_t length = 0;
  for (size_t i = from; i < to && i < samples.size(); ++i) {
    if (samples[i] != 0) {
      length = 0;
      continue;
    }
    // Testing for equality reports a run once, at its start: zeros from 10 to 14 with minRun 3
    // give 10.
    if (++length == minRun) runs.push_back(i + 1 - minRun);
  }
  return runs;
}

/*
 * Builds blocks whose first 328 samples spell a number in pulses, then searches recordings for
 * those pulses and for gaps. The writer and the reader share the layout constants and Word(), so a
 * change to either applies to both. FindTags gives each block's start; callers pass such starts to
 * HeardInPart as a map, which judges blocks whose tag was lost. SilentRuns works on the samples
 * alone.
 */
#include "tagged_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// A raised-cosine pulse a few samples wide: smooth enough that resampling keeps its shape.
constexpr int kHalfWidth = 4;
constexpr size_t kMarkerAt = kHalfWidth;  // the marker's centre
constexpr size_t kSpacing = 12;           // between pulse centres
constexpr int kSeqBits = 20, kCheckBits = 6;
constexpr int kBits = kSeqBits + kCheckBits;
constexpr size_t kTagSamples = kMarkerAt + kSpacing * (kBits + 1);
constexpr double kMarker = 24000, kBit = 14000, kBase = 100;  // kBase: never zero
constexpr int kMarkerFound = 18000;  // above any bit or the tone, below a resampled marker
constexpr int kSearch = 3;           // how far a pulse may have moved, in samples

uint32_t Check(uint32_t seq) { return (seq * 2654435761u) >> (32 - kCheckBits); }

// Bits 0 to 19 hold the number, so it repeats after 1,048,576 blocks; bits 20 to 25 hold its
// check. For seq 1 the check is 39 and the word 40894465.
uint32_t Word(uint32_t seq) {
  return (seq & ((1u << kSeqBits) - 1)) | Check(seq & ((1u << kSeqBits) - 1)) << kSeqBits;
}

// The pulse covers centre - 4 to centre + 4, so `centre` must be at least 4. At a spacing of 12,
// neighbours do not overlap.
void AddPulse(std::vector<double>& at, size_t centre, double height) {
  for (int k = -kHalfWidth; k <= kHalfWidth; ++k)
    at[centre + k] += height * 0.5 * (1 + std::cos(std::numbers::pi * k / (kHalfWidth + 1)));
}

}  // namespace

std::vector<int16_t> TaggedBlock(uint32_t seq) {
  std::vector<double> shape(kTagSamples, kBase);
  AddPulse(shape, kMarkerAt, kMarker);
  const uint32_t word = Word(seq);
  for (int bit = 0; bit < kBits; ++bit)
    AddPulse(shape, kMarkerAt + kSpacing * (bit + 1), (word >> bit) & 1 ? kBit : -kBit);
  std::vector<int16_t> block(kBlockSamples);
  for (size_t i = 0; i < kTagSamples; ++i) block[i] = static_cast<int16_t>(std::lround(shape[i]));
  // A 441 Hz tone well below the tag's pulses, shifted off zero.
  for (size_t i = kTagSamples; i < kBlockSamples; ++i) {
    const double phase = 2 * std::numbers::pi * 441.0 * static_cast<double>(i) / kSampleRate;
    const int16_t value = static_cast<int16_t>(std::lround(3000 * std::sin(phase)));
    block[i] = value == 0 ? 1 : value;
  }
  return block;
}

std::vector<FoundTag> FindTags(const std::vector<int16_t>& samples, uint64_t base) {
  std::vector<FoundTag> found;
  const size_t span = kTagSamples + kSearch + 1;
  for (size_t i = 0; i + span < samples.size(); ++i) {
    if (samples[i] < kMarkerFound) continue;
    size_t peak = i;  // the marker's top
    while (peak + 1 < samples.size() && samples[peak + 1] >= samples[peak]) ++peak;
    // A marker cut off at either edge is skipped, which also keeps `peak - kMarkerAt` from
    // wrapping below zero.
    if (peak < kMarkerAt || peak + span >= samples.size()) {
      i = peak;
      continue;
    }
    uint32_t word = 0;
    for (int bit = 0; bit < kBits; ++bit) {
      const size_t centre = peak + kSpacing * (bit + 1);
      int strongest = 0;
      // The last bit lies 312 samples after the marker, so a shift of 3 there allows a speed error
      // of about 1%.
      for (size_t j = centre - kSearch; j <= centre + kSearch; ++j) {
        const int value = samples[j] - static_cast<int>(kBase);
        if (std::abs(value) > std::abs(strongest)) strongest = value;
      }
      if (strongest > 0) word |= 1u << bit;
    }
    const uint32_t seq = word & ((1u << kSeqBits) - 1);
    // Recomputing the check from the low 20 bits rejects most loud sounds that are not tags.
    if (Word(seq) == word) found.push_back({seq, base + peak - kMarkerAt});
    i = peak + kSpacing * kBits;
  }
  return found;
}

std::vector<size_t> SilentRuns(const std::vector<int16_t>& samples, size_t from, size_t to,
                               size_t minRun) {
  std::vector<size_t> runs;
  size_t length = 0;
  for (size_t i = from; i < to && i < samples.size(); ++i) {
    if (samples[i] == 0) {
      ++length;
      continue;
    }
    // A run is reported once a nonzero sample ends it: 0 0 0 5 with `minRun` 3 gives index 0.
    // `minRun` must be at least 1, or each nonzero sample would count.
    if (length >= minRun) runs.push_back(i - length);
    length = 0;
  }
  return runs;
}

std::vector<uint32_t> HeardInPart(const std::vector<int16_t>& samples, uint64_t base,
                                  const std::map<uint32_t, uint64_t>& found, uint32_t first,
                                  uint32_t last, size_t minHeard) {
  std::vector<uint32_t> heard;
  for (uint32_t seq = first + 1; seq < last; ++seq) {
    const auto before = found.find(seq - 1), after = found.find(seq + 1);
    // Two missing blocks in a row are both passed over, since the sound between could belong to
    // either.
    if (found.count(seq) || before == found.end() || after == found.end()) continue;
    const uint64_t from = before->second + kBlockSamples, to = after->second;
    // With neighbours at 1000 and 9000, the gap is 6120 to 9000. These checks keep the iterators
    // below inside `samples`.
    if (from < base || to > base + samples.size() || to <= from) continue;
    const auto sound = std::count_if(samples.begin() + (from - base), samples.begin() + (to - base),
                                     [](int16_t s) { return s != 0; });
    if (static_cast<size_t>(sound) >= minHeard) heard.push_back(seq);
  }
  return heard;
}

#pragma once
// Blocks of never-silent audio that carry their sequence number at the start, so that each
// block can be found again in what a sink played, and silence between blocks stands out.
// The number survives a receiver that plays a little faster or slower (resampled) or at
// another level: a loud marker pulse, then one pulse per bit whose sign is the bit, read
// near where it should be.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

inline constexpr size_t kBlockSamples = 5120;  // one 10,240-byte datagram
inline constexpr double kSampleRate = 44100;

// The samples of block `seq`: the tag, then a quiet tone that never reaches zero.
std::vector<int16_t> TaggedBlock(uint32_t seq);

struct FoundTag {
  uint32_t seq = 0;
  uint64_t index = 0;  // sample index of the block's first sample
};

// Every readable tag in `samples`; indices count from `base`.
std::vector<FoundTag> FindTags(const std::vector<int16_t>& samples, uint64_t base);

// Where runs of at least `minRun` zero samples start that sound follows before `to`: the
// sink played silence there. Silence that lasts to `to` is where the sound ended (a last
// block played faster than it was sent ends before the end of its span).
std::vector<size_t> SilentRuns(const std::vector<int16_t>& samples, size_t from, size_t to,
                               size_t minRun);

// Of the blocks `first`..`last` whose tags were not found, those heard in part. `found` maps
// the sequence number of every block found to its first sample's index (counting from
// `base`, as `samples` does). Where the blocks on either side were found, sound between the
// end of the one before and the start of the one after can only be the missing block's:
// its start went, with the tag (a cut, or audio the server took back), and at least
// `minHeard` samples of it played.
std::vector<uint32_t> HeardInPart(const std::vector<int16_t>& samples, uint64_t base,
                                  const std::map<uint32_t, uint64_t>& found, uint32_t first,
                                  uint32_t last, size_t minHeard);

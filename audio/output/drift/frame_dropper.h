#pragma once
// Cuts a run of frames out of a stream of audio in place: the audio fades out just
// before the cut and fades back in right after it (raised cosine), so the cut does not
// click. Used to drop a backlog once instead of playing it.
//
// Threads: one thread at a time. Only the constructor allocates; Apply never allocates,
// locks or throws.

#include <cstddef>
#include <cstdint>
#include <vector>

class FrameDropper {
 public:
  // 220 frames = 5 ms at 44,100 Hz; `channels` interleaved samples a frame.
  explicit FrameDropper(size_t fadeFrames = 220, int channels = 1);

  // The next `frames` frames after a fade out are dropped, starting with the next Apply.
  // A cut already under way is lengthened by `frames`.
  void Start(size_t frames);
  // Drops what is under way; the stream passes untouched again.
  void Cancel();
  bool IsActive() const { return m_phase != Phase::kIdle; }

  // Passes `n` frames of `buffer` through the cut; those kept are packed at the front.
  // Returns how many frames were kept.
  size_t Apply(int16_t* buffer, size_t n);

 private:
  enum class Phase { kIdle, kFadeOut, kSkip, kFadeIn };

  size_t m_channels;
  std::vector<float> m_fadeIn;  // gains rising from near 0 to near 1
  Phase m_phase = Phase::kIdle;
  size_t m_done = 0;  // frames of the current phase already passed
  size_t m_skip = 0;  // frames to drop in the skip phase
};

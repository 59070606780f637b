#pragma once
// Plays 16-bit audio slightly faster or slower: a band-limited interpolator (a Kaiser-
// windowed sinc of kTaps taps, read from a table of phases), bypassed byte for byte while
// the ratio is exactly 1.
//
// The windowed sinc is 1 at its centre and 0 at every other whole sample, so at a whole
// input position the interpolated frame is the input frame itself: resampling starts from
// bypass without a seam, and goes back to bypass once the position lands on a whole frame
// again (it keeps the last ratio's direction until then, a few milliseconds). It holds
// back only kTaps / 2 frames of input (0.36 ms at 44,100 Hz): the resampler stays in the
// path while it steers, block after block, whatever the block size.
//
// Threads: one thread at a time (the sound library's, or the one writing blocks, with the
// stream lock held). Only the constructor allocates. SetRatio and Process never allocate,
// lock or throw.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/output/drift/sample_ring.h"

class VariableResampler {
 public:
  struct Result {
    size_t consumed = 0;  // input frames taken
    size_t produced = 0;  // output frames given
  };

  // Furthest the ratio may go from 1.
  static constexpr double kMaxDeviation = 0.01;
  // Taps of the interpolating filter; half of them is the look-ahead.
  static constexpr int kTaps = 32;

  // `channels` interleaved samples a frame, 1 to 8.
  explicit VariableResampler(int channels = 1);

  // Input frames per output frame from now on; above 1 plays faster. Clamped to
  // 1 ± kMaxDeviation. Exactly 1 goes back to bypass once the position is whole again.
  void SetRatio(double ratio);
  double Ratio() const { return m_wanted; }

  // Takes up to `inFrames` from `in` and gives up to `outFrames` to `out`: as much output
  // as the input allows, taking no more input than that output needs plus the look-ahead.
  // Call again with the rest while it makes progress. With no input it gives out what can
  // already be played, and does not start resampling.
  Result Process(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames);

  // True while output is input, byte for byte, with nothing held back.
  bool IsBypassed() const;
  // Audio taken but not yet given out, in output frames: part of the delay.
  double HeldFrames() const;
  // Input held back while resampling, which cannot be played before more input arrives.
  int64_t LookaheadFrames() const { return kTaps / 2; }
  // How far the output has moved through the input beyond one input frame per output
  // frame, since construction (input frames; > 0 = played faster). What the ratios really
  // did, landings and flushes included.
  double AdvancedFrames() const;
  // Forgets what it holds (a new stream) and goes back to bypass at ratio 1.
  void Reset();
  // No input is coming for now (the stream ran dry): goes back to bypass at ratio 1 at
  // once, so that what it holds can be given out without waiting for input that would
  // follow it. The first frames of that tail blend from the resampled position onto the
  // input's own frames.
  void Flush();

 private:
  enum class Mode { kBypass, kResampling, kLanding };

  static constexpr int kHalf = kTaps / 2;
  static constexpr int kPhases = 256;
  static constexpr int64_t kOne = int64_t{1} << 32;  // fixed point of the position

  size_t TakeInput(const int16_t* in, size_t n);
  size_t InputRoom() const;
  size_t Unstage(int16_t* out, size_t n);
  void Bypass(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames, Result& r);
  void Resample(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames, Result& r);
  // Makes the window of the next output frame lie in m_linear; false without its look-ahead.
  bool Window();
  void Interpolate(int16_t* out);
  void Advance();
  double Position() const { return double(m_int) + double(m_frac) / double(kOne); }

  int m_channels;
  std::vector<float> m_table;  // (kPhases + 1) rows of kTaps coefficients
  std::vector<float> m_taps;   // one output frame's coefficients
  SampleRing m_input;          // every input frame taken: queue, history and look-ahead
  // Input frames [m_linearBase, m_linearBase + m_linearCount) as floats, a run per channel
  // of kLinear each: the windows read from here without wrapping.
  std::vector<float> m_linear;
  int64_t m_linearBase = 0;
  int64_t m_linearCount = 0;
  std::vector<int16_t> m_staged;  // the blended start of a flushed tail
  size_t m_stagedHead = 0;
  size_t m_stagedCount = 0;

  Mode m_mode = Mode::kBypass;
  double m_wanted = 1.0;
  int64_t m_step = kOne;   // position advance per output frame, fixed point
  int64_t m_written = 0;   // frames taken
  int64_t m_int = 0;       // whole part of the input position of the next output frame
  int64_t m_frac = 0;      // its fraction, of kOne
  int64_t m_produced = 0;  // frames given out
};

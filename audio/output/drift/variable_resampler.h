#pragma once
// Plays mono 16-bit audio slightly faster or slower: a variable-ratio resampler over
// libsoxr's variable-rate engine, bypassed byte for byte while the ratio is exactly 1.
//
// Going from bypass to resampling and back is seamless. On the way in, the engine is
// primed with the audio already played and its output joins the bypassed audio at the
// same sample position through a short crossfade, which hides the fraction of a sample by
// which the two may differ. On the way out, the engine's output is crossfaded into the
// input at the nearest whole sample, and the audio the engine had taken but not yet given
// out is played from our own copy of the input: nothing is lost or played twice.
//
// Threads: one thread at a time (the sound library's). Only the constructor allocates; it
// also runs libsoxr once so that libsoxr's own buffers reach their final size there.
// SetRatio and Process never allocate, lock or throw.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/output/drift/sample_ring.h"

struct soxr;

class VariableResampler {
 public:
  struct Result {
    size_t consumed = 0;  // input frames taken
    size_t produced = 0;  // output frames given
  };

  // Furthest the ratio may go from 1.
  static constexpr double kMaxDeviation = 0.01;

  VariableResampler();
  ~VariableResampler();
  VariableResampler(const VariableResampler&) = delete;
  VariableResampler& operator=(const VariableResampler&) = delete;

  // Null when the resampler could be made; otherwise libsoxr's reason. A resampler that
  // could not be made stays in bypass.
  const char* Error() const { return m_error; }

  // Input frames per output frame from now on; above 1 plays faster. Clamped to
  // 1 ± kMaxDeviation. Exactly 1 goes back to bypass.
  void SetRatio(double ratio);
  double Ratio() const { return m_wanted; }

  // Takes up to `inFrames` from `in` and gives up to `outFrames` to `out`: as much output
  // as the input allows, taking no more input than that output needs plus the engine's
  // look-ahead. Call again with the rest while it makes progress. With no input it gives
  // out whatever it holds that can already be played, and does not start resampling.
  Result Process(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames);

  // True while output is input, byte for byte, with nothing held back.
  bool IsBypassed() const;
  // Audio taken but not yet given out, in output frames: part of the delay.
  double HeldFrames() const;
  // Input the engine holds back while resampling: audio that counts in HeldFrames but
  // cannot be played before more input arrives.
  int64_t LookaheadFrames() const { return m_lookahead; }
  // Forgets what it holds (a new stream) and goes back to bypass at ratio 1.
  void Reset();
  // No input is coming for now (the stream ran dry): goes back to bypass at ratio 1 at
  // once, so that what it holds, look-ahead included, can be given out from its copy of
  // the input instead of waiting for input that would follow it.
  void Flush();

 private:
  enum class Mode { kBypass, kEngaging, kResampling, kReturning };

  void Calibrate();
  void SetEngineRatio(double ratio);
  // Feeds m_feed[0, n) to the engine; its output lands in m_scratch.
  // Returns the number of output frames.
  size_t Feed(size_t n, size_t* taken);
  // Feeds the engine a chunk of the calibration tone, going on from where it is.
  size_t FeedTone();
  // Stream position of the input the engine's next output frame stands for.
  double NextOutputPos() const;
  size_t InputRoom() const;
  size_t TakeInput(const int16_t* in, size_t n);
  size_t Unstage(int16_t* out, size_t n);

  void Bypass(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames, Result& r);
  void Engage();
  bool ResampleStep(const int16_t* in, size_t inFrames, size_t want, Result& r);
  void StageEngineOutput(size_t n);

  soxr* m_soxr = nullptr;
  const char* m_error = nullptr;
  SampleRing m_input;   // every input frame taken: bypass queue, priming history, crossfades
  SampleRing m_staged;  // output ready for the caller
  std::vector<int16_t> m_feed;
  std::vector<int16_t> m_scratch;

  Mode m_mode = Mode::kBypass;
  double m_wanted = 1.0;       // ratio asked for
  double m_engineRatio = 1.0;  // ratio the engine runs at
  int64_t m_written = 0;       // next input position to take
  int64_t m_read = 0;          // bypass: next input position to give out
  int64_t m_fed = 0;           // next input position to feed to the engine
  int64_t m_engineIn = 0;      // frames ever fed to the engine
  int64_t m_base = 0;          // input position = engine position + m_base
  double m_phase = 0;          // engine position its next output frame stands for
  double m_groupDelay = 0;     // the engine's filter delay at low frequencies, frames
  double m_delayPerRatio = 0;  // how it changes with the ratio
  int64_t m_lookahead = 0;     // input the engine needs beyond an output frame's position
  int64_t m_stagedHead = 0;
  int64_t m_stagedTail = 0;
  size_t m_discard = 0;    // engine output frames still to drop while engaging
  int64_t m_fadeFrom = 0;  // input position the bypass side of a crossfade starts at
  size_t m_fadeDone = 0;
};

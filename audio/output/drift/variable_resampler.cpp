#include "audio/output/drift/variable_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr size_t kChunk = 1024;     // most input frames per engine call
constexpr size_t kHistory = 1024;   // played audio the engine is primed with: its filter span
constexpr size_t kCrossfade = 256;  // 5.8 ms
constexpr size_t kInputCapacity = 16384;
constexpr size_t kStagedCapacity = 4 * kChunk;

// `w` of the way from `from` to `to`.
int16_t Mix(float from, float to, float w) { return int16_t(std::lround(from + w * (to - from))); }

// How far a crossfade has got at its `step`th frame.
float FadeWeight(size_t step) { return float(step + 1) / float(kCrossfade + 1); }

// The calibration tone: a period of 100 frames.
constexpr double kToneOmega = 2 * std::numbers::pi / 100;

// The engine's delay at `ratio`, from its output of the tone since a fresh start: output
// frame j stands for engine position j times the ratio, and what is left is the filter's
// delay (over up to 8,000 frames = 80 whole periods).
double ToneDelay(const std::vector<int16_t>& out, double ratio) {
  std::complex<double> sum;
  for (size_t j = 4096; j < std::min<size_t>(out.size(), 4096 + 8000); ++j)
    sum += double(out[j]) * std::polar(1.0, -kToneOmega * double(j) * ratio);
  return -std::arg(sum * std::complex<double>(0, 1)) / kToneOmega;
}

}  // namespace

VariableResampler::VariableResampler()
    : m_input(kInputCapacity),
      m_staged(kStagedCapacity),
      m_feed(kChunk),
      m_scratch(2 * kChunk + 64) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags = SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
  soxr_error_t error = nullptr;
  // In variable-rate mode the two rates give the largest ratio that will be asked for.
  m_soxr = soxr_create(1 + kMaxDeviation, 1, 1, &error, &io, &quality, nullptr);
  if (!m_soxr || error) {
    m_error = error ? error : "soxr_create failed";
    soxr_delete(m_soxr);
    m_soxr = nullptr;
    return;
  }
  // It starts at that largest ratio.
  soxr_set_io_ratio(m_soxr, 1.0, 0);
  Calibrate();
}

VariableResampler::~VariableResampler() { soxr_delete(m_soxr); }

// Learns the engine's delay from a tone of 100-frame period at ratio 1, and its look-ahead
// from how much input it holds, then runs it at both extreme ratios with the largest
// chunks so that none of its buffers has to grow later.
void VariableResampler::Calibrate() {
  std::vector<int16_t> out;
  double hold = 0;
  for (int round = 0; round < 24; ++round) {
    SetEngineRatio(round < 16 ? 1.0 : round % 2 ? 1 + kMaxDeviation : 1 - kMaxDeviation);
    const size_t got = FeedTone();
    hold = std::max(hold, double(m_engineIn) - m_phase);
    if (round < 16) out.insert(out.end(), m_scratch.begin(), m_scratch.begin() + got);
  }
  m_groupDelay = ToneDelay(out, 1.0);
  m_lookahead = int64_t(std::ceil(hold + m_groupDelay)) + 2;
  // Away from ratio 1 the delay is not quite the same (a few output frames inside the
  // engine stand for more or less input): measured again from a fresh start at the largest
  // ratio. Left out, the tail let out at 0.5 % faster would join the resampled audio a
  // hundredth of a frame off, and steps of a high tone grow by a percent there.
  soxr_clear(m_soxr);
  soxr_set_io_ratio(m_soxr, 1 + kMaxDeviation, 0);
  m_engineRatio = 1 + kMaxDeviation;
  m_engineIn = 0;
  m_phase = 0;
  out.clear();
  for (int round = 0; round < 16; ++round) {
    const size_t got = FeedTone();
    out.insert(out.end(), m_scratch.begin(), m_scratch.begin() + got);
  }
  m_delayPerRatio = (ToneDelay(out, m_engineRatio) - m_groupDelay) / kMaxDeviation;
  // The engine grows its queues to the largest call it has met: show it, in both
  // directions, the calls that playing makes (one request's worth, and whole chunks), so
  // that playing never allocates.
  for (double ratio : {1 + kMaxDeviation, 1 - kMaxDeviation}) {
    SetEngineRatio(ratio);
    for (size_t n : {size_t{1}, size_t{220}, size_t{512}, kChunk}) {
      for (int round = 0; round < 8; ++round) {
        std::fill(m_feed.begin(), m_feed.begin() + n, int16_t{0});
        size_t taken = 0;
        Feed(n, &taken);
      }
    }
  }
  SetEngineRatio(1.0);
}

void VariableResampler::SetEngineRatio(double ratio) {
  if (m_soxr && ratio != m_engineRatio) soxr_set_io_ratio(m_soxr, ratio, 0);
  m_engineRatio = ratio;
}

size_t VariableResampler::FeedTone() {
  for (size_t k = 0; k < kChunk; ++k)
    m_feed[k] = int16_t(std::lround(16384 * std::sin(kToneOmega * double(m_engineIn + k))));
  size_t taken = 0;
  return Feed(kChunk, &taken);
}

size_t VariableResampler::Feed(size_t n, size_t* taken) {
  size_t in = 0, out = 0;
  soxr_process(m_soxr, m_feed.data(), n, &in, m_scratch.data(), m_scratch.size(), &out);
  m_engineIn += int64_t(in);
  // The ratio only ever changes between calls, so each output frame advances the engine's
  // position by exactly the ratio it ran at.
  m_phase += double(out) * m_engineRatio;
  *taken = in;
  return out;
}

double VariableResampler::NextOutputPos() const {
  return m_phase + double(m_base) - m_groupDelay - m_delayPerRatio * (m_engineRatio - 1);
}

void VariableResampler::SetRatio(double ratio) {
  m_wanted = std::isfinite(ratio) ? std::clamp(ratio, 1 - kMaxDeviation, 1 + kMaxDeviation) : 1;
}

bool VariableResampler::IsBypassed() const {
  return m_mode == Mode::kBypass && m_written == m_read && m_stagedTail == m_stagedHead;
}

double VariableResampler::HeldFrames() const {
  const double staged = double(m_stagedTail - m_stagedHead);
  switch (m_mode) {
    case Mode::kBypass:
      return double(m_written - m_read) + staged;
    case Mode::kEngaging:
      return double(m_written) - (NextOutputPos() + double(m_discard)) + staged;
    default:
      return (double(m_written) - NextOutputPos()) / m_engineRatio + staged;
  }
}

void VariableResampler::Reset() {
  m_mode = Mode::kBypass;
  m_wanted = 1.0;
  m_read = m_written;
  m_stagedHead = m_stagedTail;
  m_discard = 0;
}

void VariableResampler::Flush() {
  m_wanted = 1.0;
  if (m_mode == Mode::kBypass) return;
  // The input position the next frame out stands for (output still to be thrown away
  // while engaging stands for positions before it); what is staged comes out first.
  const double next =
      NextOutputPos() + (m_mode == Mode::kEngaging ? double(m_discard) * m_engineRatio : 0);
  m_read = std::clamp<int64_t>(std::llround(next), 0, m_written);
  m_discard = 0;
  m_mode = Mode::kBypass;
  // That frame stands up to half a frame off the input's own: jumping onto them would click
  // on a high tone. Over the first frames of the tail, read between input frames from
  // there, the output blends onto them.
  const double offset = next - double(m_read);
  const size_t room = kStagedCapacity - size_t(m_stagedTail - m_stagedHead);
  const size_t n = std::min({kCrossfade, size_t(m_written - m_read), room});
  for (size_t j = 0; j < n; ++j) {
    const double pos = double(m_read + int64_t(j)) + offset;
    const int64_t at = int64_t(std::floor(pos));
    const double frac = pos - double(at);
    const float between = float(m_input.At(at)) * float(1 - frac) +
                          float(m_input.At(std::min(at + 1, m_written - 1))) * float(frac);
    const int16_t y = Mix(between, m_input.At(m_read + int64_t(j)), float(j + 1) / float(n));
    m_staged.Write(m_stagedTail++, &y, 1);
  }
  m_read += int64_t(n);
}

size_t VariableResampler::InputRoom() const {
  // Kept: everything from the next output frame on (bypass and crossfades read it), and
  // the history before it that priming needs.
  const int64_t next = m_mode == Mode::kBypass ? m_read : int64_t(std::floor(NextOutputPos())) - 2;
  const int64_t used = m_written - (next - int64_t(kHistory));
  return size_t(std::max<int64_t>(0, int64_t(m_input.Capacity()) - used));
}

size_t VariableResampler::TakeInput(const int16_t* in, size_t n) {
  n = std::min(n, InputRoom());
  m_input.Write(m_written, in, n);
  m_written += int64_t(n);
  return n;
}

size_t VariableResampler::Unstage(int16_t* out, size_t n) {
  n = std::min<size_t>(n, size_t(m_stagedTail - m_stagedHead));
  m_staged.Read(m_stagedHead, out, n);
  m_stagedHead += int64_t(n);
  return n;
}

VariableResampler::Result VariableResampler::Process(const int16_t* in, size_t inFrames,
                                                     int16_t* out, size_t outFrames) {
  Result r;
  for (;;) {
    r.produced += Unstage(out + r.produced, outFrames - r.produced);
    if (m_mode == Mode::kBypass) {
      // Engaged with no input to take, it would only hold back again what is queued.
      if (m_wanted != 1.0 && m_soxr && inFrames > r.consumed) {
        Engage();
        continue;
      }
      Bypass(in, inFrames, out, outFrames, r);
      return r;
    }
    if (r.produced == outFrames || !ResampleStep(in, inFrames, outFrames - r.produced, r)) return r;
  }
}

void VariableResampler::Bypass(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames,
                               Result& r) {
  // Take only what this output needs beyond what is queued already.
  const size_t room = outFrames - r.produced;
  const size_t queued = size_t(m_written - m_read);
  if (room > queued)
    r.consumed += TakeInput(in + r.consumed, std::min(inFrames - r.consumed, room - queued));
  const size_t give = std::min(room, size_t(m_written - m_read));
  m_input.Read(m_read, out + r.produced, give);
  m_read += int64_t(give);
  r.produced += give;
}

void VariableResampler::Engage() {
  SetEngineRatio(1.0);
  // Prime with the audio played last, whatever the engine held before; its output is
  // thrown away up to the frame that continues the bypassed audio.
  const int64_t from = m_read - int64_t(kHistory);
  m_base = from - m_engineIn;
  for (int64_t pos = from; pos < m_read;) {
    const size_t n = std::min<size_t>(kChunk, size_t(m_read - pos));
    m_input.Read(pos, m_feed.data(), n);
    size_t taken = 0;
    Feed(n, &taken);
    pos += int64_t(taken);
    if (taken == 0) break;
  }
  m_fed = m_read;
  m_discard = size_t(std::max(0.0, std::ceil(double(m_read) - 0.5 - NextOutputPos())));
  m_fadeFrom = m_read;
  m_fadeDone = 0;
  m_mode = Mode::kEngaging;
}

bool VariableResampler::ResampleStep(const int16_t* in, size_t inFrames, size_t want, Result& r) {
  // The ratio changes between engine calls only, and stays 1 during crossfades.
  if (m_mode == Mode::kResampling) {
    if (m_wanted == 1.0) {
      SetEngineRatio(1.0);
      m_fadeFrom = std::llround(NextOutputPos());
      m_fadeDone = 0;
      m_mode = Mode::kReturning;
    } else {
      SetEngineRatio(m_wanted);
    }
  }
  const double until = NextOutputPos() + double(want) * m_engineRatio;
  const int64_t need = int64_t(std::ceil(until)) + m_lookahead;
  if (m_written < need) {
    const size_t n = std::min<size_t>(inFrames - r.consumed, size_t(need - m_written));
    r.consumed += TakeInput(in + r.consumed, n);
  }
  size_t n = std::min<size_t>(kChunk, size_t(m_written - m_fed));
  // Engaging, the engine runs at ratio 1 until the crossfade is done: fed no further than
  // that (primed, it gives about a frame out per frame in), so that the wanted ratio takes
  // over right after it rather than a whole chunk later. Where the stream engages at every
  // block, a chunk at ratio 1 would be a fifth of what is played.
  if (m_mode == Mode::kEngaging) n = std::min(n, m_discard + (kCrossfade - m_fadeDone));
  if (n == 0) return false;
  m_input.Read(m_fed, m_feed.data(), n);
  size_t taken = 0;
  const size_t got = Feed(n, &taken);
  m_fed += int64_t(taken);
  StageEngineOutput(got);
  return taken > 0 || got > 0;
}

void VariableResampler::StageEngineOutput(size_t n) {
  size_t k = 0;
  for (; k < n && m_mode != Mode::kResampling; ++k) {
    int16_t y = m_scratch[k];
    if (m_mode == Mode::kEngaging) {
      if (m_discard > 0) {
        --m_discard;
        continue;
      }
      y = Mix(m_input.At(m_fadeFrom + int64_t(m_fadeDone)), y, FadeWeight(m_fadeDone));
      if (++m_fadeDone == kCrossfade) m_mode = Mode::kResampling;
    } else {
      y = Mix(y, m_input.At(m_fadeFrom + int64_t(m_fadeDone)), FadeWeight(m_fadeDone));
      if (++m_fadeDone == kCrossfade) {
        // The rest of the engine's output is played from the input copy instead.
        m_mode = Mode::kBypass;
        m_read = m_fadeFrom + int64_t(kCrossfade);
        m_staged.Write(m_stagedTail++, &y, 1);
        return;
      }
    }
    m_staged.Write(m_stagedTail++, &y, 1);
  }
  if (k < n) {
    m_staged.Write(m_stagedTail, &m_scratch[k], n - k);
    m_stagedTail += int64_t(n - k);
  }
}

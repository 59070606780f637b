#include "audio/output/drift/variable_resampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int64_t kInputFrames = 16384;
constexpr int64_t kLinearFrames = 2048;
// Least speed of a landing, so that a ratio a hair from 1 still lands within 0.1 s.
constexpr double kLandDeviation = 200e-6;
constexpr double kKaiserBeta = 8.0;

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

int16_t Clip(float value) {
  return int16_t(std::clamp(std::lround(value), long{INT16_MIN}, long{INT16_MAX}));
}

}  // namespace

VariableResampler::VariableResampler(int channels)
    : m_channels(std::clamp(channels, 1, 8)),
      m_table(size_t{kPhases + 1} * kTaps),
      m_taps(kTaps),
      m_input(size_t(kInputFrames) * size_t(m_channels)),
      m_linear(size_t(kLinearFrames) * size_t(m_channels)),
      m_staged(size_t{kTaps} * size_t(m_channels)) {
  // Row p holds the taps for a position p / kPhases past a whole frame: tap j weighs the
  // input frame j - kHalf + 1 frames from that whole frame. Each row sums to exactly 1, so
  // that no phase changes the level; rows 0 and kPhases are the input frame itself.
  const double norm = BesselI0(kKaiserBeta);
  for (int p = 0; p <= kPhases; ++p) {
    float* row = &m_table[size_t(p) * kTaps];
    double sum = 0;
    for (int j = 0; j < kTaps; ++j) {
      const double d = double(j - kHalf + 1) - double(p) / kPhases;
      const double sinc = d == 0 ? 1 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
      const double r = d / kHalf;
      const double window =
          std::abs(r) >= 1 ? 0 : BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / norm;
      row[j] = float(sinc * window);
      sum += row[j];
    }
    for (int j = 0; j < kTaps; ++j) row[j] = float(row[j] / sum);
  }
}

void VariableResampler::SetRatio(double ratio) {
  m_wanted = std::isfinite(ratio) ? std::clamp(ratio, 1 - kMaxDeviation, 1 + kMaxDeviation) : 1;
  if (m_mode == Mode::kBypass) return;
  if (m_wanted != 1.0) {
    m_mode = Mode::kResampling;
    m_step = std::llround(m_wanted * double(kOne));
    return;
  }
  if (m_mode == Mode::kLanding) return;
  if (m_frac == 0) {
    m_mode = Mode::kBypass;
    m_step = kOne;
    return;
  }
  // On to the nearest whole frame, at least as fast as the last ratio went: nothing is
  // skipped or played twice beyond half a frame.
  const double deviation = std::max(std::abs(double(m_step - kOne)) / double(kOne), kLandDeviation);
  m_step = std::llround((m_frac >= kOne / 2 ? 1 + deviation : 1 - deviation) * double(kOne));
  m_mode = Mode::kLanding;
}

bool VariableResampler::IsBypassed() const {
  return m_mode == Mode::kBypass && m_written == m_int && m_stagedCount == 0;
}

double VariableResampler::HeldFrames() const {
  const double staged = double(m_stagedCount);
  if (m_mode == Mode::kBypass) return double(m_written - m_int) + staged;
  return (double(m_written) - Position()) * double(kOne) / double(m_step) + staged;
}

double VariableResampler::AdvancedFrames() const {
  return Position() - double(m_produced) - double(m_stagedCount);
}

void VariableResampler::Reset() {
  m_mode = Mode::kBypass;
  m_wanted = 1.0;
  m_step = kOne;
  m_int = m_written;
  m_frac = 0;
  m_stagedHead = m_stagedCount = 0;
}

void VariableResampler::Flush() {
  m_wanted = 1.0;
  if (m_mode == Mode::kBypass) return;
  // The whole frame nearest to where the output stands; the tail is played from there, its
  // first frames read between input frames at ratio 1 from the output's own position and
  // blended onto the input's frames, so that the half frame between them makes no step.
  const double position = Position();
  const int64_t from = std::clamp<int64_t>(std::llround(position), 0, m_written);
  const double offset = position - double(from);
  const size_t n = size_t(std::min<int64_t>(kTaps, m_written - from));
  const int c = m_channels;
  m_stagedHead = 0;
  m_stagedCount = n;
  for (size_t j = 0; j < n; ++j) {
    const double at = double(from + int64_t(j)) + offset;
    const int64_t below = int64_t(std::floor(at));
    const float t = float(at - double(below));
    const int64_t above = std::min(below + 1, m_written - 1);
    const float w = float(j + 1) / float(n);
    for (int ch = 0; ch < c; ++ch) {
      const float between =
          float(m_input.At(below * c + ch)) * (1 - t) + float(m_input.At(above * c + ch)) * t;
      const float own = m_input.At((from + int64_t(j)) * c + ch);
      m_staged[j * size_t(c) + size_t(ch)] = Clip(between + w * (own - between));
    }
  }
  m_int = from + int64_t(n);
  m_frac = 0;
  m_step = kOne;
  m_mode = Mode::kBypass;
}

size_t VariableResampler::InputRoom() const {
  // Kept: everything from the next output frame on, and the history its window reads.
  const int64_t used = m_written - (m_int - kTaps);
  return size_t(std::max<int64_t>(0, kInputFrames - used));
}

size_t VariableResampler::TakeInput(const int16_t* in, size_t n) {
  n = std::min(n, InputRoom());
  m_input.Write(m_written * m_channels, in, n * size_t(m_channels));
  m_written += int64_t(n);
  return n;
}

size_t VariableResampler::Unstage(int16_t* out, size_t n) {
  n = std::min(n, m_stagedCount);
  const size_t c = size_t(m_channels);
  std::memcpy(out, &m_staged[m_stagedHead * c], n * c * sizeof(int16_t));
  m_stagedHead += n;
  m_stagedCount -= n;
  m_produced += int64_t(n);
  return n;
}

VariableResampler::Result VariableResampler::Process(const int16_t* in, size_t inFrames,
                                                     int16_t* out, size_t outFrames) {
  Result r;
  const size_t c = size_t(m_channels);
  for (;;) {
    r.produced += Unstage(out + r.produced * c, outFrames - r.produced);
    if (m_mode == Mode::kBypass) {
      // Engaged with no input to take, it would only hold back what is queued.
      if (m_wanted != 1.0 && inFrames > r.consumed) {
        m_mode = Mode::kResampling;
        m_step = std::llround(m_wanted * double(kOne));
        continue;
      }
      Bypass(in, inFrames, out, outFrames, r);
      return r;
    }
    Resample(in, inFrames, out, outFrames, r);
    if (m_mode != Mode::kBypass || r.produced == outFrames) return r;
  }
}

void VariableResampler::Bypass(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames,
                               Result& r) {
  // Take only what this output needs beyond what is queued already.
  const size_t c = size_t(m_channels);
  const size_t room = outFrames - r.produced;
  const size_t queued = size_t(m_written - m_int);
  if (room > queued)
    r.consumed += TakeInput(in + r.consumed * c, std::min(inFrames - r.consumed, room - queued));
  const size_t give = std::min(room, size_t(m_written - m_int));
  m_input.Read(m_int * m_channels, out + r.produced * c, give * c);
  m_int += int64_t(give);
  m_produced += int64_t(give);
  r.produced += give;
}

void VariableResampler::Resample(const int16_t* in, size_t inFrames, int16_t* out, size_t outFrames,
                                 Result& r) {
  const size_t c = size_t(m_channels);
  // The input this output needs, and the look-ahead of its last frame.
  const double until = Position() + double(outFrames - r.produced) * double(m_step) / double(kOne);
  const int64_t need = int64_t(std::ceil(until)) + kHalf + 1;
  if (m_written < need)
    r.consumed += TakeInput(in + r.consumed * c,
                            std::min<size_t>(inFrames - r.consumed, size_t(need - m_written)));
  while (r.produced < outFrames && m_mode != Mode::kBypass && Window()) {
    Interpolate(out + r.produced * c);
    ++r.produced;
    ++m_produced;
    Advance();
  }
}

bool VariableResampler::Window() {
  if (m_int + kHalf >= m_written) return false;
  const int64_t start = m_int - kHalf + 1;
  const int64_t end = m_int + kHalf + 1;
  if (start < m_linearBase || start > m_linearBase + m_linearCount) {
    m_linearBase = start;
    m_linearCount = 0;
  }
  if (end > m_linearBase + m_linearCount) {
    if (end > m_linearBase + kLinearFrames) {
      // Room at the end: what the window still needs goes to the front.
      const int64_t shift = start - m_linearBase;
      for (int ch = 0; ch < m_channels; ++ch) {
        float* run = &m_linear[size_t(ch) * kLinearFrames];
        std::memmove(run, run + shift, size_t(m_linearCount - shift) * sizeof(float));
      }
      m_linearBase = start;
      m_linearCount -= shift;
    }
    const int64_t upTo = std::min(m_written, m_linearBase + kLinearFrames);
    for (int64_t f = m_linearBase + m_linearCount; f < upTo; ++f)
      for (int ch = 0; ch < m_channels; ++ch)
        m_linear[size_t(ch) * kLinearFrames + size_t(f - m_linearBase)] =
            float(m_input.At(f * m_channels + ch));
    m_linearCount = upTo - m_linearBase;
  }
  assert(end <= m_linearBase + m_linearCount);
  return true;
}

void VariableResampler::Interpolate(int16_t* out) {
  constexpr int kPhaseBits = 8;  // kPhases == 1 << kPhaseBits
  const int phase = int(m_frac >> (32 - kPhaseBits));
  const float w = float(m_frac & ((int64_t{1} << (32 - kPhaseBits)) - 1)) /
                  float(int64_t{1} << (32 - kPhaseBits));
  const float* low = &m_table[size_t(phase) * kTaps];
  const float* high = low + kTaps;
  float* taps = m_taps.data();
  for (int j = 0; j < kTaps; ++j) taps[j] = low[j] + w * (high[j] - low[j]);
  const size_t at = size_t(m_int - kHalf + 1 - m_linearBase);
  for (int ch = 0; ch < m_channels; ++ch) {
    const float* x = &m_linear[size_t(ch) * kLinearFrames + at];
    float sum = 0;
    for (int j = 0; j < kTaps; ++j) sum += taps[j] * x[j];
    out[ch] = Clip(sum);
  }
}

void VariableResampler::Advance() {
  const int64_t before = m_frac;
  m_frac += m_step;
  m_int += m_frac >> 32;
  m_frac &= kOne - 1;
  if (m_mode != Mode::kLanding) return;
  // Landed once the position has passed a whole frame beyond the one a frame's step of
  // exactly 1 would reach: that frame is within a step's deviation, and the output goes on
  // from it untouched.
  if (m_step > kOne ? m_frac < before : m_frac > before) {
    if (m_step < kOne) ++m_int;
    m_frac = 0;
    m_step = kOne;
    m_mode = Mode::kBypass;
  }
}

/*
 * Runs a cut as a small state machine: fade out, skip, fade in, idle. Start and Cancel change only
 * the phase and its counters, while Apply does the work on the samples. The state outlives each
 * Apply call, so one cut may span several buffers.
 */
#include "audio/output/drift/frame_dropper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

int16_t Scaled(int16_t sample, float gain) { return int16_t(std::lround(float(sample) * gain)); }

}  // namespace

FrameDropper::FrameDropper(size_t fadeFrames, int channels)
    : m_channels(size_t(std::max(channels, 1))), m_fadeIn(std::max<size_t>(fadeFrames, 1)) {
  const double n = double(m_fadeIn.size() + 1);
  // Neither 0 nor 1 is in the table, and mirrored entries sum to 1; read backwards, it serves as
  // the fade out.
  for (size_t k = 0; k < m_fadeIn.size(); ++k)
    m_fadeIn[k] = float(0.5 - 0.5 * std::cos(std::numbers::pi * double(k + 1) / n));
}

void FrameDropper::Start(size_t frames) {
  if (frames == 0) return;
  switch (m_phase) {
    case Phase::kIdle:
      m_done = 0;
      m_skip = frames;
      m_phase = Phase::kFadeOut;
      break;
    case Phase::kFadeOut:
    case Phase::kSkip:
      m_skip += frames;
      break;
    // With 220 fade frames and 50 faded in, the last gain was entry 49. m_done becomes 170, and
    // the fade out begins at entry 220 - 1 - 170 = 49, so the level does not jump.
    case Phase::kFadeIn:
      // Fade out again from the gain reached so far.
      m_done = m_fadeIn.size() - m_done;
      m_skip = frames;
      m_phase = Phase::kFadeOut;
      break;
  }
}

void FrameDropper::Cancel() {
  if (m_phase == Phase::kFadeOut) {
    // Fade back in from where the fade out got to.
    m_done = m_fadeIn.size() - m_done;
    m_phase = Phase::kFadeIn;
  } else if (m_phase == Phase::kSkip) {
    m_done = 0;
    m_phase = Phase::kFadeIn;
  }
}

size_t FrameDropper::Apply(int16_t* buffer, size_t n) {
  const size_t fade = m_fadeIn.size();
  const size_t c = m_channels;
  // Keeps frame `at` at `kept`, at `gain`.
  const auto keep = [&](size_t at, size_t kept, float gain) {
    for (size_t ch = 0; ch < c; ++ch) buffer[kept * c + ch] = Scaled(buffer[at * c + ch], gain);
  };
  size_t kept = 0;
  size_t at = 0;
  while (at < n && m_phase != Phase::kIdle) {
    if (m_phase == Phase::kFadeOut) {
      for (; at < n && m_done < fade; ++at, ++m_done) keep(at, kept++, m_fadeIn[fade - 1 - m_done]);
      if (m_done == fade) {
        m_phase = Phase::kSkip;
        m_done = 0;
      }
    } else if (m_phase == Phase::kSkip) {
      const size_t skipped = std::min(n - at, m_skip - m_done);
      at += skipped;
      m_done += skipped;
      if (m_done == m_skip) {
        m_phase = Phase::kFadeIn;
        m_done = 0;
      }
    } else {
      for (; at < n && m_done < fade; ++at, ++m_done) keep(at, kept++, m_fadeIn[m_done]);
      if (m_done == fade) m_phase = Phase::kIdle;
    }
  }
  // If the cut ends inside this buffer, the untouched rest moves down behind the kept frames; kept
  // never exceeds at, so a forward copy handles the overlap.
  if (kept != at) std::copy(buffer + at * c, buffer + n * c, buffer + kept * c);
  return kept + (n - at);
}

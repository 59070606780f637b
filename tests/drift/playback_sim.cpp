/*
 * Moves a stream through the drift corrector in fixed ticks of simulated time. Each tick first
 * drains the server's frame count, then, unless the receiver is stalled, takes the blocks that are
 * due, answers a pending server request and lets out held frames before the server runs dry. An
 * accepted block waits in m_queue until Pump passes it through the corrector into the server's
 * count. The server is only that count; the audio itself goes to the records the tests read.
 */
#include "playback_sim.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int64_t kTickUs = 250;
constexpr double kBeforeDryUs = 2'000;
constexpr double kFramesPerUs = 44'100 / 1e6;

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

PlaybackSim::PlaybackSim(const SimConfig& config)
    : m_config(config),
      m_corrector(44'100, 1, {}, config.target),
      m_rng(config.seed),
      m_out(1 << 14) {
  m_corrector.SetEnabled(config.enabled);
  m_corrector.Start(0, config.serverMinUs);
  // Early jitter cannot put the first arrival before time zero.
  m_nextArrivalUs = std::max<int64_t>(0, std::llround(UniformJitter()));
  // Only the schedule moves back. With 3,000 the first block still comes near 0, but the second, a
  // period of about 116,100 us later, is due at 113,100.
  m_nextSendUs = -double(config.firstLateUs);
}

double PlaybackSim::UniformJitter() {
  // The top 53 bits fill a double exactly, so unit lies in [0, 1) and the result in [-jitterUs,
  // jitterUs).
  const double unit = double(SplitMix(m_rng) >> 11) / double(1ull << 53);
  return (2 * unit - 1) * double(m_config.jitterUs);
}

void PlaybackSim::Flood(int64_t fromUs, int64_t toUs, double speed) {
  m_floodFromUs = fromUs;
  m_floodToUs = toUs;
  m_floodSpeed = speed;
}

void PlaybackSim::LateOnce(int64_t atUs, int64_t lateUs) {
  m_lateAtUs = atUs;
  m_lateByUs = lateUs;
}

void PlaybackSim::Run(int64_t untilUs) {
  while (m_nowUs < untilUs) {
    m_nowUs += kTickUs;
    m_serverFrames -= double(kTickUs) * kFramesPerUs;
    if (m_serverFrames < 0) {
      if (m_started && !m_dry) {
        m_dry = true;
        // The shortfall dates the dry moment inside the tick. A tick plays 11.025 frames; with 4
        // left, 7.025 are missing, so the server ran dry 159 us before now.
        m_dryFromUs = m_nowUs - std::llround(-m_serverFrames / kFramesPerUs);
      }
      m_serverFrames = 0;
    }
    const bool stalled = m_config.stallEveryUs > 0 && m_nowUs >= m_config.stallEveryUs &&
                         m_nowUs % m_config.stallEveryUs < m_config.stallUs;
    // A request that came during a stall waits for the thread.
    if (m_nowUs % m_config.requestUs == 0) m_requestDue = true;
    if (!stalled) {
      while (m_nextArrivalUs <= m_nowUs) Arrive();
      if (m_requestDue) {
        m_requestDue = false;
        Feed();
      }
      LetOutBeforeDry();
    }
    if (m_nowUs % 1'000'000 == 0 && m_secondProduced > 0) {
      const double held = m_corrector.HeldFrames();
      // Frames the corrector took but still holds have not been played, so growth in what it holds
      // is subtracted: 44,200 taken, 20 more held and 44,000 given make 44,180 / 44,000, about
      // 1.0041.
      m_speeds.push_back((m_secondConsumed - (held - m_heldAtSecondStart)) / m_secondProduced);
      m_secondConsumed = m_secondProduced = 0;
      m_heldAtSecondStart = held;
    }
  }
}

void PlaybackSim::Arrive() {
  const double speed = m_nextSendUs >= double(m_floodFromUs) && m_nextSendUs < double(m_floodToUs)
                           ? m_floodSpeed
                           : 1;
  const double periodUs =
      double(m_config.blockFrames) / kFramesPerUs / (1 + m_config.senderPpm * 1e-6) / speed;
  BlockRecord record;
  record.arrivalUs = m_nowUs;
  // Taken before the block joins the queue, so its own length is not counted.
  record.queueUs = OutsideDelayUs(true) + std::llround(m_corrector.HeldFrames() / kFramesPerUs);
  record.targetUs = m_corrector.Stats().targetUs;
  record.lost = m_queue.size() >= 2;
  m_blocks.push_back(record);

  Block block;
  block.data.resize(m_config.blockFrames);
  // Samples span -8192 to 8191. Lost blocks draw theirs too, so a block's audio depends on its
  // place in the stream and not on what was dropped before it.
  for (int16_t& sample : block.data) sample = int16_t(int(SplitMix(m_content) >> 50) - 8192);
  if (!record.lost) {
    // Measured as a block arrives: the bottom of the sawtooth, what this block will meet.
    if (!m_dry) m_corrector.OnBlockArrived(m_nowUs, OutsideDelayUs(true));
    // Copied before the move below takes the data away.
    m_accepted.insert(m_accepted.end(), block.data.begin(), block.data.end());
    m_queue.push_back(std::move(block));
    Feed();
  } else {
    m_corrector.OnBlockLost(m_nowUs);
  }
  // The schedule advances by the period alone, so jitter and lateness do not add up over blocks.
  m_nextSendUs += periodUs;
  int64_t late = 0;
  if (m_lateAtUs >= 0 && m_nextSendUs >= double(m_lateAtUs)) {
    late = m_lateByUs;
    m_lateAtUs = -1;
  }
  // Blocks never overtake each other: those due while a late one is held up arrive in the same
  // tick as it.
  m_nextArrivalUs =
      std::max<int64_t>(m_nextArrivalUs, std::llround(m_nextSendUs + UniformJitter()) + late);
}

void PlaybackSim::Feed() {
  const double capacity = double(m_config.serverBufferUs) * kFramesPerUs;
  if (m_dry) {
    if (m_queue.empty()) return;
    // The gap first (it raises the target), then silence in front of the block, sized so
    // that the block meets the target.
    if (m_started) {
      ++m_underruns;
      if (m_config.noticeAfterData) {
        // Cleared before Pump, so the block goes in without lead-in and the corrector hears of the
        // gap only afterwards.
        m_dry = false;
        Pump();
        m_corrector.OnUnderrunWhilePlaying(m_nowUs);
        return;
      }
      m_corrector.OnUnderrun(m_nowUs, m_nowUs - m_dryFromUs);
    }
    // The queue is left out because the waiting block is the one that must meet the target. With a
    // learned target of 30,000 us and 5,000 of sink latency, the lead is 25,000 us, as far as the
    // server's buffer has room.
    const int64_t aheadUs = OutsideDelayUs(false);
    const int64_t leadUs =
        std::max<int64_t>(0, m_corrector.Stats().learnedTargetUs - aheadUs + m_config.leadErrorUs);
    m_serverFrames = std::min(capacity, m_serverFrames + double(leadUs) * kFramesPerUs);
    m_started = true;
    m_dry = false;
  }
  Pump();
}

std::optional<double> PlaybackSim::LetOutLineUs() const {
  if (m_dry || !m_queue.empty() || m_corrector.HeldFrames() < 1) return std::nullopt;
  return double(m_nowUs) + m_serverFrames / kFramesPerUs - kBeforeDryUs;
}

void PlaybackSim::LetOutBeforeDry() {
  const std::optional<double> line = LetOutLineUs();
  if (!line || *line > double(m_nowUs)) return;
  m_corrector.OnDry();
  Pump();
}

void PlaybackSim::Pump() {
  const double capacity = double(m_config.serverBufferUs) * kFramesPerUs;
  size_t room = size_t(std::max(0.0, capacity - m_serverFrames));
  while (room > 0) {
    Block* block = m_queue.empty() ? nullptr : &m_queue.front();
    const int16_t* in = block ? block->data.data() + block->offset : nullptr;
    const size_t left = block ? block->data.size() - block->offset : 0;
    // The block-start flag is set only while none of the block has been consumed. With nothing
    // queued, the null input lets the corrector give out what it holds.
    const DriftCorrector::Result r = m_corrector.Process(
        in, left, block && block->offset == 0, m_out.data(), std::min(room, m_out.size()));
    m_played.insert(m_played.end(), m_out.begin(), m_out.begin() + ptrdiff_t(r.produced));
    m_serverFrames += double(r.produced);
    room -= r.produced;
    m_secondConsumed += double(r.consumed);
    m_secondProduced += double(r.produced);
    if (block) {
      block->offset += r.consumed;
      if (block->offset == block->data.size()) m_queue.pop_front();
    }
    // Without progress in either direction the loop would never end.
    if (r.consumed == 0 && r.produced == 0) break;
  }
  const DriftStats stats = m_corrector.Stats();
  m_everResampled = m_everResampled || stats.resampling;
  m_maxAbsPpm = std::max(m_maxAbsPpm, std::fabs(stats.ppm));
}

int64_t PlaybackSim::OutsideDelayUs(bool withQueue) const {
  double frames = m_serverFrames;
  if (withQueue)
    for (const Block& block : m_queue) frames += double(block.data.size() - block.offset);
  return std::llround(frames / kFramesPerUs) + m_config.sinkLatencyUs;
}

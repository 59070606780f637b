#pragma once
// A stream played through the drift corrector in simulated time: a sender with a clock of
// its own and arrival jitter, the receiver's two block buffers, and a server that plays
// exactly 44,100 frames a second, tops its buffer up every few milliseconds and runs dry
// when nothing is there. The corrector (target, control law, resampler, cut) is the real
// one; the backend's part is done here the way the backend is meant to do it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "audio/output/drift/drift_corrector.h"

struct SimConfig {
  double senderPpm = 0;      // sender's clock against the sink; > 0 sends faster
  int64_t jitterUs = 2'000;  // each block arrives up to this much early or late
  uint64_t seed = 1;
  int64_t sinkLatencyUs = 5'000;    // below the stream buffer, always there
  int64_t serverMinUs = 15'000;     // the server's least latency as the backend reports it
  int64_t serverBufferUs = 40'000;  // the server keeps its buffer this full at most
  int64_t requestUs = 5'000;        // and asks for more this often
  size_t blockFrames = 5'120;
  // The first block comes this much later than the sender's schedule for the rest: the
  // second follows it that much sooner than a block period.
  int64_t firstLateUs = 0;
  // How far the backend's lead-in misses the target: it knows the sink's latency only to
  // within its render cycle.
  int64_t leadErrorUs = 0;
  // The server's notice that it ran dry comes only after the block that ends the gap went
  // in: the block plays at once, with no lead-in in front of it.
  bool noticeAfterData = false;
  // A busy machine: for stallUs in every stallEveryUs (from stallEveryUs on), the receiver's
  // thread is held up. Nothing comes in, is fed or let out meanwhile; the server plays on.
  int64_t stallEveryUs = 0;
  int64_t stallUs = 0;
  bool enabled = true;
  DelayTargetTuning target;
};

struct BlockRecord {
  int64_t arrivalUs = 0;
  int64_t queueUs = 0;   // delay ahead of the listener on arrival, the corrector's part in it
  int64_t targetUs = 0;  // target at that moment
  bool lost = false;     // both buffers were full
};

class PlaybackSim {
 public:
  explicit PlaybackSim(const SimConfig& config);

  // Between fromUs and toUs the sender sends `speed` times faster than real time.
  void Flood(int64_t fromUs, int64_t toUs, double speed);
  // The first block due at or after atUs comes `lateUs` late; the sender keeps its schedule.
  void LateOnce(int64_t atUs, int64_t lateUs);
  void Run(int64_t untilUs);

  const std::vector<BlockRecord>& Blocks() const { return m_blocks; }
  int Underruns() const { return m_underruns; }
  // Every frame given to the server, lead-in silence left out.
  const std::vector<int16_t>& Played() const { return m_played; }
  // The audio of every block the receiver took, in order.
  const std::vector<int16_t>& Accepted() const { return m_accepted; }
  // Playback speed over each simulated second: input frames played per output frame.
  const std::vector<double>& SpeedPerSecond() const { return m_speeds; }
  bool EverResampled() const { return m_everResampled; }
  double MaxAbsPpm() const { return m_maxAbsPpm; }
  DriftCorrector& Corrector() { return m_corrector; }

 private:
  struct Block {
    std::vector<int16_t> data;
    size_t offset = 0;
  };

  double UniformJitter();
  void Arrive();
  void Feed();
  // Gives the server what the corrector lets it have, up to its buffer.
  void Pump();
  // With nothing queued, when what the resampler holds must go out: a little before the
  // server runs dry. Empty while something is queued, nothing is held, or the server has
  // run dry already.
  std::optional<double> LetOutLineUs() const;
  // With nothing queued and the server about to run dry, what the resampler holds goes out.
  void LetOutBeforeDry();
  // Delay ahead of the listener outside the corrector, with or without queued input.
  int64_t OutsideDelayUs(bool withQueue) const;

  SimConfig m_config;
  DriftCorrector m_corrector;
  int64_t m_nowUs = 0;
  uint64_t m_rng;

  // Sender.
  double m_nextSendUs = 0;
  int64_t m_nextArrivalUs = 0;
  uint64_t m_content = 0;  // state of the content generator
  int64_t m_floodFromUs = -1, m_floodToUs = -1;
  double m_floodSpeed = 1;
  int64_t m_lateAtUs = -1, m_lateByUs = 0;

  // Receiver and server.
  std::deque<Block> m_queue;
  double m_serverFrames = 0;
  bool m_dry = true;
  bool m_started = false;
  int64_t m_dryFromUs = 0;
  bool m_requestDue = false;
  std::vector<int16_t> m_out;

  // Records.
  std::vector<BlockRecord> m_blocks;
  int m_underruns = 0;
  std::vector<int16_t> m_played;
  std::vector<int16_t> m_accepted;
  std::vector<double> m_speeds;
  double m_secondConsumed = 0;
  double m_secondProduced = 0;
  double m_heldAtSecondStart = 0;
  bool m_everResampled = false;
  double m_maxAbsPpm = 0;
};

#pragma once
// A sender on a thread of its own for the rate-control tests: blocks (10,240 bytes unless
// asked otherwise) of one continuous tone (with noise, if asked) to 127.0.0.1, on
// deadlines from its own clock, which may run fast or slow, flood for a while, or wake late
// now and then (seeded).
//
// Threads: made and read on the test's thread; sends on its own.

#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

struct SenderPlan {
  double seconds = 10;
  size_t blockFrames = 5'120;
  // The samples' format: frames a second, and channels, each with the same tone.
  double sampleRate = 44'100;
  int channels = 1;
  // The second block comes this many block periods after the first, the rest a period
  // apart: below 1, an uneven start.
  double firstGap = 1;
  double rate = 1;  // its clock against the receiver's: 1.003 sends 0.3 % fast
  // A flood between these times from the start, at `floodRate` times real time.
  double floodFrom = -1, floodTo = -1, floodRate = 10;
  // Each block is late with this chance, by a lateness drawn from [lateMinMs, lateMaxMs];
  // the blocks after it keep to the schedule.
  double lateChance = 0;
  int lateMinMs = 10, lateMaxMs = 30;
  uint32_t seed = 1;
  // The block due at or after this time from the start is this late, once.
  double lateOnceAt = -1;
  int lateOnceMs = 0;
  // Noise on the tone, up to this much either way: makes every block unlike the others.
  int noise = 0;
};

class PacedSender {
 public:
  static constexpr double kToneHz = 1000;
  static constexpr int kToneAmplitude = 8000;
  static constexpr int kToneOffset = 10000;  // never a silent sample

  PacedSender(quint16 port, SenderPlan plan);
  ~PacedSender();
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  bool Done() const { return m_done; }
  int LateBlocks() const { return m_late; }
  // Every sample sent, once Done.
  const std::vector<int16_t>& Sent() const { return m_sent; }

 private:
  void Run();

  quint16 m_port;
  SenderPlan m_plan;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_late{0};
  std::vector<int16_t> m_sent;
  std::thread m_thread;
};

// The largest step from one sample to the next that the pure tone makes by itself.
int ToneStep();
// Frequency of a tone around kToneOffset, by zero crossings over mono `samples` at 44.1 kHz
// (a sink's monitor as the tests record it).
double ToneHz(const std::vector<int16_t>& samples);
// The largest step from one sample to the next.
int LargestStep(const std::vector<int16_t>& samples);
// How much of `sent` `heard` holds from `start` on, in order, with nothing between its
// samples but runs of silence. Where `maxSkip` is above 0, up to that many samples sent
// may be missing at a point (a server that lost a cycle of its graph), counted in `skips`.
size_t HeardInOrder(const std::vector<int16_t>& heard, size_t start,
                    const std::vector<int16_t>& sent, size_t maxSkip = 0, int* skips = nullptr);

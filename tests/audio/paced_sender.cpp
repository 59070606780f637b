/*
 * Sends a tone as UDP datagrams on a timetable and measures what a recording kept of it. The
 * constructor starts a thread that, block by block, waits for the deadline, makes the samples,
 * logs them and sends them, until the plan's time is up or the destructor asks it to stop. The log
 * is a plain vector without a lock, so it may be read once Done() is true. The free functions work
 * on recorded samples alone, except HeardInOrder, which compares them with that log.
 */
#include "paced_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

namespace {

constexpr double kRate = 44100;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The deadline is absolute, so an interrupted sleep resumes without drifting, and one already past
// returns at once, which lets the sender catch up.
void SleepUntil(int64_t ns) {
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

PacedSender::PacedSender(quint16 port, SenderPlan plan) : m_port(port), m_plan(plan) {
  // Reserves for the whole run as if a flood lasted throughout, so that growing the log does not
  // hold up a send.
  const double most = plan.seconds * plan.sampleRate * plan.rate * plan.channels *
                      (plan.floodTo > plan.floodFrom ? plan.floodRate : 1);
  m_sent.reserve(static_cast<size_t>(most) + 2 * plan.blockFrames * size_t(plan.channels));
  m_thread = std::thread(&PacedSender::Run, this);
}

PacedSender::~PacedSender() {
  // Run looks at the flag between blocks, so the join can last until the pending block has gone
  // out.
  m_stop = true;
  m_thread.join();
}

void PacedSender::Run() {
  // Keeps its time where the system allows: the machine's stalls then fall on the receiver
  // under test, not on the sender that is meant to be on time.
  sched_param priority{};
  priority.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937 random(m_plan.seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> lateness(m_plan.lateMinMs, m_plan.lateMaxMs);
  std::uniform_int_distribution<int> noise(-m_plan.noise, m_plan.noise);

  const size_t frames = m_plan.blockFrames;
  const size_t channels = size_t(m_plan.channels);
  const double rate = m_plan.sampleRate;
  std::vector<int16_t> block(frames * channels);
  const int64_t start = NowNs();
  bool first = true;
  // Kept as a double because a block is rarely a whole number of nanoseconds: 5,120 frames at
  // 44,100 Hz last 116,099,773.24.
  double dueNs = 0;  // from the start, on the sender's own clock
  uint64_t sample = 0;
  while (!m_stop && dueNs < m_plan.seconds * 1e9) {
    const double at = dueNs / 1e9;
    const bool flooding = at >= m_plan.floodFrom && at < m_plan.floodTo;
    int64_t late = 0;
    if (!flooding && chance(random) < m_plan.lateChance) {
      late = int64_t{lateness(random)} * 1'000'000;
      ++m_late;
    }
    if (m_plan.lateOnceAt >= 0 && at >= m_plan.lateOnceAt) {
      late = int64_t{m_plan.lateOnceMs} * 1'000'000;
      m_plan.lateOnceAt = -1;
      ++m_late;
    }
    // The lateness is added to this wait and not to dueNs, so later deadlines do not move.
    SleepUntil(start + static_cast<int64_t>(dueNs) + late);
    for (size_t i = 0; i < frames; ++i, ++sample) {
      const double phase = 2 * std::numbers::pi * kToneHz * static_cast<double>(sample) / rate;
      const int16_t value = static_cast<int16_t>(
          kToneOffset + std::lround(kToneAmplitude * std::sin(phase)) + noise(random));
      std::fill_n(block.begin() + long(i * channels), channels, value);
    }
    m_sent.insert(m_sent.end(), block.begin(), block.end());
    ::sendto(fd, block.data(), block.size() * sizeof(int16_t), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    const double periods = first ? m_plan.firstGap : 1;
    first = false;
    // With the default block, a rate of 1.003 shortens the 116.1 ms period to about 115.8 ms, and
    // a tenfold flood to 11.6 ms.
    dueNs +=
        periods * double(frames) / rate * 1e9 / (m_plan.rate * (flooding ? m_plan.floodRate : 1));
  }
  ::close(fd);
  // Set after the last write to m_sent, so a thread that sees it true also sees the full log.
  m_done = true;
}

int ToneStep() {
  // The sine's steepest slope per sample, rounded up: 1139.8 gives 1140.
  return static_cast<int>(
      std::ceil(PacedSender::kToneAmplitude * 2 * std::numbers::pi * PacedSender::kToneHz / kRate));
}

double ToneHz(const std::vector<int16_t>& samples) {
  size_t crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if ((samples[i - 1] < PacedSender::kToneOffset) != (samples[i] < PacedSender::kToneOffset)) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 3) return 0;
  // Crossings lie half a period apart: 201 of them spanning 4,410 samples are 100 periods in 0.1
  // s, or 1000 Hz.
  return (crossings - 1) / 2.0 / (static_cast<double>(last - first) / kRate);
}

int LargestStep(const std::vector<int16_t>& samples) {
  int largest = 0;
  for (size_t i = 1; i < samples.size(); ++i)
    largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
  return largest;
}

size_t HeardInOrder(const std::vector<int16_t>& heard, size_t start,
                    const std::vector<int16_t>& sent, size_t maxSkip, int* skips) {
  constexpr size_t kMatch = 16;  // samples that must agree where the audio picks up again
  size_t h = start;
  for (size_t i = 0; i < sent.size(); ++i, ++h) {
    while (h < heard.size() && heard[h] == 0 && sent[i] != 0) ++h;
    if (h < heard.size() && heard[h] == sent[i]) continue;
    // Picked up again a little further on in what was sent?
    size_t skip = 1;
    for (; skip <= maxSkip && i + skip + kMatch <= sent.size(); ++skip) {
      if (h + kMatch <= heard.size() &&
          std::equal(sent.begin() + long(i + skip), sent.begin() + long(i + skip + kMatch),
                     heard.begin() + long(h)))
        break;
    }
    // No place to resume, or `heard` has run out: i is the count of sent samples accounted for,
    // skipped ones included. With maxSkip 0 the search never runs and the first mismatch ends
    // here.
    if (skip > maxSkip || i + skip + kMatch > sent.size()) return i;
    i += skip;
    if (skips) ++*skips;
  }
  return sent.size();
}

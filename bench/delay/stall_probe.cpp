#include "stall_probe.h"

#include <time.h>

namespace {

constexpr long kPeriodNs = 10'000'000;
constexpr double kLateMs = 5;

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

}  // namespace

void StallProbe::Start() {
  Stop();
  m_stalls.clear();
  // Room for a stall at every wake-up of a ten-minute phase: no allocation while probing.
  m_stalls.reserve(60'000);
  m_running = true;
  m_thread = std::thread([this] { Run(); });
}

std::vector<StallProbe::Stall> StallProbe::Stop() {
  if (m_thread.joinable()) {
    m_running = false;
    m_thread.join();
  }
  return m_stalls;
}

void StallProbe::Run() {
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  while (m_running) {
    due.tv_nsec += kPeriodNs;
    if (due.tv_nsec >= 1'000'000'000) {
      due.tv_nsec -= 1'000'000'000;
      ++due.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double lateMs = (Seconds(now) - Seconds(due)) * 1000;
    if (lateMs >= kLateMs && m_stalls.size() < m_stalls.capacity())
      m_stalls.push_back({Seconds(now), lateMs});
    // After a stall, on from now: the wake-ups it missed are not stalls of their own.
    if (lateMs >= kPeriodNs / 1e6) due = now;
  }
}

#include "stall_probe.h"

#include <chrono>

#include "timed_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kPeriod = std::chrono::milliseconds(10);
constexpr double kLateMs = 5;

}  // namespace

void StallProbe::Start() {
  Stop();
  m_stalls.clear();
  // Room for a stall at every wake-up of a ten-minute phase: no allocation while probing.
  m_stalls.reserve(60'000);
  m_running = true;
  m_thread = std::thread([this] { Run(); });
}

void StallProbe::Stop() {
  if (!m_thread.joinable()) return;
  m_running = false;
  m_thread.join();
}

void StallProbe::Run() {
  Clock::time_point due = Clock::now();
  while (m_running) {
    due += kPeriod;
    std::this_thread::sleep_until(due);
    const Clock::time_point now = Clock::now();
    const double lateMs = std::chrono::duration<double, std::milli>(now - due).count();
    if (lateMs >= kLateMs && m_stalls.size() < m_stalls.capacity())
      m_stalls.push_back({MonotonicSeconds(), lateMs});
    // After a stall, on from now: the wake-ups it missed are not stalls of their own.
    if (now - due >= kPeriod) due = now;
  }
}

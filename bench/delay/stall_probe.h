#pragma once
// The machine's own punctuality while a phase runs: a thread at the receivers' priority
// wakes every 10 ms on a fixed schedule and notes each wake-up that came 5 ms or more late.
// A virtual machine's host now and then holds every thread up at once (the sender, the
// receiver and the server alike; a real-time thread as much as the others), and a gap in
// such a moment says little about the receiver.

#include <atomic>
#include <thread>
#include <vector>

class StallProbe {
 public:
  struct Stall {
    double at = 0;      // MonotonicSeconds() when it woke
    double lateMs = 0;  // how late
  };

  StallProbe() = default;
  ~StallProbe() { Stop(); }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  void Start();
  void Stop();
  // What it saw from the last Start to the last Stop.
  const std::vector<Stall>& Stalls() const { return m_stalls; }

 private:
  void Run();

  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::vector<Stall> m_stalls;  // the probe's thread's until Stop joins it
};

/*
 * Declares a sound server backed by a single PulseAudio process, whose id is -1 before the first
 * start and again after Kill.
 */
#pragma once
// A private PulseAudio server for tests and benchmarks.

#include "sound_server.h"

class PrivatePulseServer final : public TestSoundServer {
 public:
  explicit PrivatePulseServer(std::vector<NullSink> sinks = DefaultTestSinks());
  ~PrivatePulseServer() override;

  const char* Name() const override { return "pulse"; }
  const char* StartOnce() override;
  void Kill() override;
  std::vector<pid_t> Pids() const override { return {m_pid}; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

#pragma once
// A private PipeWire for tests and benchmarks: the daemon, its session manager on a session
// bus of its own, and its pulse server, run as plain processes. The graph runs at 44.1 kHz
// so that nothing is resampled and the monitors hold exactly what was played.

#include "sound_server.h"

class PrivatePipeWireServer final : public TestSoundServer {
 public:
  // The graph's shortest cycle in frames, 0 for PipeWire's own default. Tests run it at 512:
  // on a loaded machine the recorders of the monitors lose whole cycles of 128 frames.
  static constexpr unsigned kTestMinQuantum = 512;

  explicit PrivatePipeWireServer(std::vector<NullSink> sinks = DefaultTestSinks(),
                                 unsigned minQuantum = kTestMinQuantum);
  ~PrivatePipeWireServer() override;

  const char* Name() const override { return "pipewire"; }
  const char* StartOnce() override;
  void Kill() override;
  // The daemon, the session manager, the pulse server and the bus; -1 where not running.
  std::vector<pid_t> Pids() const override { return {m_pipewire, m_session, m_pulse, m_bus}; }

 private:
  bool Launch();
  // Loads the null sinks into the pulse server at `socket` and waits until they are the
  // only sinks (its stand-in sink goes once a real one is there) and the session manager
  // has chosen one of them as the default: then it links streams to them.
  bool LoadSinks(const std::string& socket) const;

  pid_t m_bus = -1;
  pid_t m_pipewire = -1;
  pid_t m_session = -1;
  pid_t m_pulse = -1;
};

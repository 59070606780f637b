#pragma once
// A private sound server for tests, PulseAudio or PipeWire with its pulse server: mono
// 44.1 kHz null sinks whose monitors are recorded from the start, reached by this process
// through PULSE_SERVER. Runs as child processes of the test in a temporary folder of its own.
//
// Threads: one thread at a time; the recorders read on threads of their own.

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor_recorder.h"

struct NullSink {
  std::string name;
  std::string description;
  // The sink never takes back what it rendered (PulseAudio's sinks do, at the end of an
  // underrun, and a stretch of the data after it is then missing from the monitor's
  // recording; PipeWire's never do).
  bool noRewinds = false;
};

// Three mono 44.1 kHz sinks; the second one has a Japanese description.
std::vector<NullSink> DefaultTestSinks();

class TestSoundServer {
 public:
  virtual ~TestSoundServer();
  TestSoundServer(const TestSoundServer&) = delete;
  TestSoundServer& operator=(const TestSoundServer&) = delete;

  // "pulse" or "pipewire".
  virtual const char* Name() const = 0;
  // Starts the server (again, after Kill) with the same sinks, points this process's
  // PULSE_SERVER at it and records every sink's monitor. False when it did not come up
  // within a few seconds. Its processes end with the thread that started them: call it
  // from a thread that outlives the server, such as the main thread.
  bool Start();
  // Ends every process this object started, by its PID, without warning.
  virtual void Kill() = 0;
  // The server's processes while it runs.
  virtual std::vector<pid_t> Pids() const = 0;

  const std::vector<NullSink>& Sinks() const { return m_sinks; }
  // What sink `index` played since the server started.
  MonitorRecorder& Monitor(size_t index) { return *m_monitors.at(index); }
  // Ends the recorders of the monitors. Their 10 ms fragments set PipeWire's whole graph to
  // cycles of 256 frames; a benchmark with a recorder of its own ends them, so that they
  // do not set the cycle of the receivers it measures.
  void StopMonitors() { m_monitors.clear(); }

 protected:
  // Makes the server's folder, a short one: socket paths must fit a sockaddr_un.
  TestSoundServer(std::vector<NullSink> sinks, const char* prefix);

  // One start from scratch, after Kill: null when the server is up and its monitors are
  // recorded, else the step that failed.
  virtual const char* StartOnce() = 0;

  // Starts `argv` (searched on PATH) with its output appended to `log` in the folder, with
  // HOME and the XDG folders in the server's folder, and `env` set (unset where empty).
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
              std::vector<std::pair<std::string, std::string>> env = {}) const;
  // Waits until `path` exists; false after `ms`, or once `pid` has exited (then -1).
  static bool WaitForPath(const std::string& path, pid_t& pid, int ms = 5000);
  static void EndProcess(pid_t& pid);
  // Shows the end of every log in the folder on standard error: why a start failed.
  void ShowLogs(const char* step) const;
  // The module-null-sink arguments that make `sink`, as both servers read them.
  static std::string NullSinkArguments(const NullSink& sink);
  // Points PULSE_SERVER at `socket` and starts a recorder on every sink's monitor, each
  // once it records (an idle null sink first sleeps through a long block).
  bool RecordMonitors(const std::string& socket);

  const std::string m_dir;

 private:
  std::vector<NullSink> m_sinks;
  std::vector<std::unique_ptr<MonitorRecorder>> m_monitors;
};

// "pulse" or "pipewire"; null for another name.
std::unique_ptr<TestSoundServer> MakeTestSoundServer(
    const std::string& name, std::vector<NullSink> sinks = DefaultTestSinks());

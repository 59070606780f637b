#pragma once
// One receiver measured from outside: started fresh for each phase, fed tagged blocks by
// the sender, its sound found again at the sink's monitor.

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sender.h"
#include "stall_probe.h"

class TimedRecorder;

struct ReceiverSpec {
  std::string name;
  // One command, or two joined by a pipe. "{port}" and "{sink}" are filled in.
  std::vector<std::vector<std::string>> commands;
  // Prints "ready PORT" once playing and ends when its standard input closes.
  bool announcesReady = false;
};

struct PhaseOptions {
  double realtimeSeconds = 20;
  double warmupSeconds = 2;  // left out of the figures at the start of a phase
  double floodSeconds = 2;   // 0: no flood phase
  double floodRate = 10;
  double recoverySeconds = 5;
  double driftSeconds = 60;       // 0: no drifting-sender phases
  double driftPpm = 3'000;        // one phase this much fast, one this much slow
  size_t datagramBytes = 10'240;  // what the sender sends the audio in
};

// The machine's stalls over a phase (see StallProbe), and the gaps that came just after one.
struct StallCount {
  int count = 0;  // 5 ms or more
  double worstMs = 0;
  int gaps = 0;
};

// A sender whose clock runs fast or slow by some ppm.
struct DriftRow {
  bool ran = false;
  double ppm = 0;
  // Median delay over the first and the last 5 s, and the highest.
  double startMs = -1, endMs = -1, maxMs = -1;
  int lost = 0;
  int partial = 0;  // not lost: heard without their start (and tag)
  int gaps = 0;     // the sink ran dry between blocks
  StallCount stalls;
};

struct Row {
  std::string name;
  std::string server;  // "pulse" or "pipewire"
  std::string error;   // empty when measured
  // At real-time pace.
  double medianMs = -1, p95Ms = -1;
  int sent = 0, lost = 0;
  int partial = 0;  // not lost: heard without their start (and tag)
  double gapsPerMinute = -1;
  StallCount stalls;
  double cpuPercent = -1;        // from clock ticks
  double runCpuPercent = -1;     // from the scheduler's run times
  double serverCpuPercent = -1;  // the sound server's processes, from their run times
  double rssMb = -1, hwmMb = -1;
  // After a flood: from its end until a block plays with under 60 ms delay, and until
  // blocks play and stay within 10 ms of the delay before the flood (-1: never).
  double recoverMs = -1, settleMs = -1, delay1sMs = -1, floodHwmMb = -1;
  double beforeFloodMs = -1;
  bool flooded = false;
  DriftRow drift[2];  // fast, slow
};

class Scenario {
 public:
  Scenario(TimedRecorder& recorder, std::string sinkName, std::string senderPath,
           std::string workDir)
      : m_recorder(recorder),
        m_sink(std::move(sinkName)),
        m_sender(std::move(senderPath)),
        m_dir(std::move(workDir)) {}

  Row Run(const ReceiverSpec& spec, const PhaseOptions& options);
  // Writes every block's send time and delay, and every gap, to `trace` (not owned).
  void SetTrace(FILE* trace) { m_trace = trace; }
  // The processes of the sound server, whose CPU time is counted at real-time pace.
  void SetServerPids(std::vector<pid_t> pids) { m_serverPids = std::move(pids); }

 private:
  struct Played {
    double sent = 0;       // CLOCK_MONOTONIC seconds
    double delay = -1;     // seconds, once played
    long long index = -1;  // where its tag was recorded; -1 when it never played
    bool partial = false;  // its tag never played, but the rest of it did
    bool heard() const { return index >= 0; }
  };
  struct Running;

  bool StartReceiver(const ReceiverSpec& spec, Running* running, std::string* error);
  void StopReceiver(Running* running);
  // Sends `blocks` blocks at `rate`; appends their send times to `played`.
  bool Send(uint16_t port, double rate, uint32_t blocks, std::vector<Played>* played);
  // One sender through several paces in turn (see SendRun::segments), the blocks tagged
  // from the next free number.
  bool Send(uint16_t port, const std::vector<SendSegment>& segments, std::vector<Played>* played);
  // Waits until the last block sent has played (or `capSeconds`), then finds every
  // block recorded from `mark` on, and which of the rest played in part.
  void Collect(uint64_t mark, uint32_t firstSeq, std::vector<Played>* played, double capSeconds);

  using SendPlan = std::function<bool(Running&, std::vector<Played>*)>;
  // Starts the receiver fresh, sends by `plan`, collects what played from `*mark` on, and
  // stops the receiver. False when it did not start or the sender failed.
  bool RunPhase(const ReceiverSpec& spec, const char* phase, const SendPlan& plan,
                std::vector<Played>* played, uint64_t* mark, std::string* error);
  void RealTime(const ReceiverSpec& spec, const PhaseOptions& options, Row* row);
  void Flood(const ReceiverSpec& spec, const PhaseOptions& options, Row* row);
  void Drift(const ReceiverSpec& spec, const PhaseOptions& options, double ppm, DriftRow* row);
  // Runs of silence between the first and the last block that played, recorded from `mark`
  // on; each is written to the trace.
  std::vector<size_t> Gaps(uint64_t mark, const std::vector<Played>& played, double from);
  // The last phase's stalls from `from` on (written to the trace), and how many of `gaps`
  // came just after one.
  StallCount CountStalls(uint64_t mark, const std::vector<size_t>& gaps, double from) const;

  TimedRecorder& m_recorder;
  std::string m_sink;
  std::string m_sender;
  std::string m_dir;
  uint32_t m_nextSeq = 1;
  FILE* m_trace = nullptr;
  std::vector<pid_t> m_serverPids;
  std::string m_phase;  // name of the receiver and phase, for the trace
  size_t m_datagramBytes = 10'240;
  StallProbe m_probe;  // holds the last phase's stalls
};

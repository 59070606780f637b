/*
 * Runs a receiver through up to three phases, each with a freshly started process: steady pace, a
 * flood, and senders whose clocks run fast or slow. RunPhase starts the receiver, lets the phase's
 * plan send numbered blocks, then Collect finds their tags in the recording and turns positions
 * into delays. The phases share the recorder, the stall probe and the running block number, so
 * they must run one at a time. Positions in the recording are absolute, while gaps are offsets
 * from the mark taken at the start of the phase.
 */
#include "scenario.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "processes.h"
#include "sender.h"
#include "tagged_audio.h"
#include "timed_recorder.h"

namespace {

constexpr double kBlockSeconds = kBlockSamples / kSampleRate;
// At 44100 Hz this is about 0.36 ms.
constexpr size_t kGapSamples = 16;  // shorter silences are not heard as a gap

// Blocks needed to keep sending for that many seconds, rounded up. The rate multiplies the count:
// 2 s at ten times the pace takes as many blocks as 20 s of audio.
uint32_t BlocksFor(double seconds, double rate = 1) {
  return static_cast<uint32_t>(std::ceil(seconds * rate / kBlockSeconds));
}

// A UDP port free right now on every local address.
uint16_t FreeUdpPort() {
  // Binding to port 0 lets the kernel choose, and getsockname tells which one it took. The socket
  // is closed again so that the receiver can bind the port itself. The result is 0 when either
  // call fails.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The search goes on at the start of the text just put in, so the value must not contain the key,
// or the loop would not end.
std::string Fill(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), value);
  return text;
}

// Takes the nearest rank, without interpolating: of ten values, 0.95 gives rank 10, the highest,
// and 0.5 gives rank 5, the lower of the two in the middle. No values give -1, which the table
// prints as a dash.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

// The processes of one receiver during one phase. A pipeline has two, and the readings below add
// them up so that it compares with a receiver in a single process.
struct Scenario::Running {
  std::vector<Child> children;
  uint16_t port = 0;
  bool announces = false;

  double CpuSeconds() const {
    double total = 0;
    // A process that is gone reads as -1, which must not lower the sum of the others.
    for (const Child& c : children) total += std::max(0.0, ::CpuSeconds(c.pid));
    return total;
  }
  double RunSeconds() const {
    double total = 0;
    for (const Child& c : children) total += ::RunSeconds(c.pid);
    return total;
  }
  double Mb(const char* field) const {
    long kb = 0;
    for (const Child& c : children) kb += StatusKb(c.pid, field);
    return static_cast<double>(kb) / 1024;
  }
};

// On failure the children already started stay in running, and RunPhase passes them to
// StopReceiver.
bool Scenario::StartReceiver(const ReceiverSpec& spec, Running* running, std::string* error) {
  running->port = FreeUdpPort();
  running->announces = spec.announcesReady;
  std::vector<std::vector<std::string>> commands = spec.commands;
  for (auto& command : commands)
    for (auto& arg : command)
      arg = Fill(Fill(arg, "{port}", std::to_string(running->port)), "{sink}", m_sink);
  if (spec.announcesReady) {
    // The write end of its standard input is held open for the whole phase, since the receiver
    // quits when that closes.
    running->children.push_back(Spawn(commands[0], true, true));
    const std::string line = ReadLine(running->children[0].stdoutFd, 10000);
    if (line.rfind("ready", 0) != 0) {
      *error = "receiver did not start";
      return false;
    }
    return true;
  }
  running->children = commands.size() == 2 ? SpawnPipeline(commands[0], commands[1])
                                           : std::vector<Child>{Spawn(commands[0], false, false)};
  // These receivers do not say when they are ready. The second gives them time to open their
  // socket and sink, and shows up one that exits at once, for instance over a bad option.
  Sleep(1.0);
  for (const Child& c : running->children) {
    if (c.pid <= 0 || !Alive(c.pid)) {
      *error = "receiver exited at start";
      return false;
    }
  }
  return true;
}

// Standard input is closed first, which asks a receiver that announces itself to quit; it gets 3 s
// before it is terminated. The others are terminated straight away. Resetting each entry leaves
// nothing for a second call to close or signal.
void Scenario::StopReceiver(Running* running) {
  for (Child& c : running->children) {
    if (c.stdinFd >= 0) close(c.stdinFd);
    if (c.pid > 0 && !(running->announces && WaitExit(c.pid, 3000))) Terminate(c.pid);
    if (c.stdoutFd >= 0) close(c.stdoutFd);
    c = Child{};
  }
}

bool Scenario::Send(uint16_t port, double rate, uint32_t blocks, std::vector<Played>* played) {
  return Send(port, {{blocks, rate}}, played);
}

// Appends one entry per block in the order of their numbers, so entry i of a phase belongs to
// block firstSeq + i; Collect relies on that. False means that the sender's log lacks a block, and
// the entries then stop before it.
bool Scenario::Send(uint16_t port, const std::vector<SendSegment>& segments,
                    std::vector<Played>* played) {
  SendRun run;
  run.senderPath = m_sender;
  run.timestampsPath = m_dir + "/sent.txt";
  run.port = port;
  run.firstSeq = m_nextSeq;
  run.datagramBytes = m_datagramBytes;
  run.segments = segments;
  uint32_t blocks = 0;
  for (const SendSegment& segment : segments) blocks += segment.blocks;
  // Moved on before sending, so that the numbers of a failed run are not used again for later
  // blocks.
  m_nextSeq += blocks;
  const std::map<uint32_t, double> sent = RunSender(run);
  for (uint32_t i = 0; i < blocks; ++i) {
    const auto it = sent.find(run.firstSeq + i);
    if (it == sent.end()) return false;
    played->push_back({it->second, -1, -1});
  }
  return true;
}

// Reads the recording from mark on until the last block has played out, silence shows that nothing
// more comes, or capSeconds have passed. The list of played blocks must not be empty, since the
// last number is worked out from its size. Blocks not found keep an index and delay of -1.
void Scenario::Collect(uint64_t mark, uint32_t firstSeq, std::vector<Played>* played,
                       double capSeconds) {
  const uint32_t lastSeq = firstSeq + static_cast<uint32_t>(played->size()) - 1;
  const double deadline = MonotonicSeconds() + capSeconds;
  uint64_t scanned = mark;
  std::map<uint32_t, uint64_t> found;
  while (true) {
    const std::vector<int16_t> samples = m_recorder.Samples(scanned);
    // Tags outside this phase's numbers are left over from earlier sends. The first place where a
    // number is found is kept, so reading the same samples twice changes nothing.
    for (const FoundTag& tag : FindTags(samples, scanned))
      if (tag.seq >= firstSeq && tag.seq <= lastSeq) found.emplace(tag.seq, tag.index);
    // Half a second of silence at the end: nothing more is coming.
    const bool quiet = samples.size() > 22050 && std::all_of(samples.end() - 22050, samples.end(),
                                                             [](int16_t s) { return s == 0; });
    // The last 8 samples are read again next time, so that a tag cut by the end of this read can
    // still be found.
    if (samples.size() > 8) scanned += samples.size() - 8;
    // The last block counts as played once its end and a little more are recorded.
    const auto last = found.find(lastSeq);
    // The extra 4410 samples are 100 ms.
    const bool done = last != found.end() && scanned > last->second + kBlockSamples + 4410;
    if (done || quiet || MonotonicSeconds() > deadline) break;
    Sleep(0.2);
  }
  for (const auto& [seq, index] : found) {
    Played& p = (*played)[seq - firstSeq];
    p.index = static_cast<long long>(index);
    p.delay = m_recorder.TimeOfSample(index) - p.sent;
  }
  // A block whose start went with its tag, where 10 ms or more of the rest played, was
  // heard, not lost: what a cut leaves, or what the server took back at the end of a gap.
  constexpr size_t kHeardSamples = 441;
  // Goes over the whole phase again, because only now is it known which blocks have no tag.
  for (uint32_t seq :
       HeardInPart(m_recorder.Samples(mark), mark, found, firstSeq, lastSeq, kHeardSamples))
    (*played)[seq - firstSeq].partial = true;
  if (!m_trace) return;
  for (size_t i = 0; i < played->size(); ++i) {
    const Played& p = (*played)[i];
    std::fprintf(m_trace, "%s block %zu sent %.6f index %lld delay_ms %.2f%s\n", m_phase.c_str(), i,
                 p.sent, p.index, p.delay * 1000, p.partial ? " in_part" : "");
  }
  std::fprintf(m_trace, "%s holes %llu\n", m_phase.c_str(),
               static_cast<unsigned long long>(m_recorder.HoleSamples()));
}

bool Scenario::RunPhase(const ReceiverSpec& spec, const char* phase, const SendPlan& plan,
                        std::vector<Played>* played, uint64_t* mark, std::string* error) {
  m_phase = spec.name + " " + phase;
  Running running;
  if (!StartReceiver(spec, &running, error)) {
    StopReceiver(&running);
    return false;
  }
  *mark = m_recorder.Count();
  // Noted before the plan runs, because Send moves the counter on.
  const uint32_t firstSeq = m_nextSeq;
  m_probe.Start();
  // A failed send still goes through the collecting and stopping below, so the blocks that did go
  // out reach the trace and no process is left behind.
  const bool sent = plan(running, played);
  if (!sent) *error = "sender failed";
  // Until the last block has played: its end may meet a stall too.
  if (!played->empty()) Collect(*mark, firstSeq, played, 15);
  m_probe.Stop();
  // Only after collecting: the receiver still holds blocks when the sender finishes, and stopping
  // it earlier would count them as lost.
  StopReceiver(&running);
  return sent;
}

void Scenario::RealTime(const ReceiverSpec& spec, const PhaseOptions& options, Row* row) {
  std::vector<Played> played;
  uint64_t mark = 0;
  double cpu = 0, run = 0, server = 0, seconds = 0;
  const auto serverSeconds = [&] {
    double total = 0;
    for (pid_t pid : m_serverPids) total += RunSeconds(pid);
    return total;
  };
  // The readings are taken right around the sending, so neither the receiver's start nor the wait
  // for the last blocks counts as load. Memory is read here too, while the processes still exist.
  const auto plan = [&](Running& running, std::vector<Played>* out) {
    const double cpu0 = running.CpuSeconds(), run0 = running.RunSeconds();
    const double server0 = serverSeconds();
    const double t0 = MonotonicSeconds();
    const bool sent = Send(running.port, 1, BlocksFor(options.realtimeSeconds), out);
    cpu = running.CpuSeconds() - cpu0;
    run = running.RunSeconds() - run0;
    server = serverSeconds() - server0;
    seconds = MonotonicSeconds() - t0;
    row->rssMb = running.Mb("VmRSS");
    row->hwmMb = running.Mb("VmHWM");
    return sent;
  };
  if (!RunPhase(spec, "realtime", plan, &played, &mark, &row->error)) return;

  // Percent of one processor: 0.5 s of processor time in 25 s is 2 %. Several busy threads can
  // exceed 100.
  row->cpuPercent = 100 * cpu / seconds;
  row->runCpuPercent = 100 * run / seconds;
  if (!m_serverPids.empty()) row->serverCpuPercent = 100 * server / seconds;
  const double from = played.front().sent + options.warmupSeconds;
  std::vector<double> delays;
  double firstSent = -1;
  for (const Played& p : played) {
    if (p.sent < from) continue;
    ++row->sent;
    if (!p.heard()) {
      ++(p.partial ? row->partial : row->lost);
      continue;
    }
    delays.push_back(p.delay * 1000);
    if (firstSent < 0) firstSent = p.sent;
  }
  row->medianMs = Percentile(delays, 0.5);
  row->p95Ms = Percentile(delays, 0.95);
  // Without two different send times there is no span to divide by, and the gap and stall figures
  // keep their defaults.
  if (firstSent < 0 || played.back().sent <= firstSent) return;
  const std::vector<size_t> gaps = Gaps(mark, played, from);
  // Three gaps in 45 s give 4 a minute.
  row->gapsPerMinute = static_cast<double>(gaps.size()) * 60 / (played.back().sent - firstSent);
  row->stalls = CountStalls(mark, gaps, from);
}

// Looks for silence only between the first and the last block heard after from, so the quiet
// before the start and after the end is no gap. The results are offsets from mark; add mark to get
// a position in the recording.
std::vector<size_t> Scenario::Gaps(uint64_t mark, const std::vector<Played>& played, double from) {
  long long firstIndex = -1, lastIndex = -1;
  for (const Played& p : played) {
    if (p.sent < from || p.index < 0) continue;
    if (firstIndex < 0) firstIndex = p.index;
    lastIndex = std::max(lastIndex, p.index);
  }
  if (firstIndex < 0) return {};
  const std::vector<int16_t> samples = m_recorder.Samples(mark);
  const auto base = static_cast<long long>(mark);
  const std::vector<size_t> gaps =
      SilentRuns(samples, static_cast<size_t>(firstIndex - base),
                 static_cast<size_t>(lastIndex - base) + kBlockSamples, kGapSamples);
  // Does nothing without a trace. The length is measured again here because SilentRuns gives only
  // where each gap starts.
  for (size_t at = 0; m_trace && at < gaps.size(); ++at) {
    size_t end = gaps[at];
    while (end < samples.size() && samples[end] == 0) ++end;
    std::fprintf(m_trace, "%s gap index %llu samples %zu\n", m_phase.c_str(),
                 static_cast<unsigned long long>(gaps[at] + mark), end - gaps[at]);
  }
  return gaps;
}

StallCount Scenario::CountStalls(uint64_t mark, const std::vector<size_t>& gaps,
                                 double from) const {
  // A stall this long before a gap held up what should have filled it: the block itself,
  // the receiver handing it on, or the server's request for it.
  constexpr double kBeforeGap = 0.150;
  const std::vector<StallProbe::Stall>& stalls = m_probe.Stalls();
  StallCount count;
  for (const StallProbe::Stall& s : stalls) {
    // Stalls in the warm-up are not counted, but the search below still sees them, as one may have
    // caused a gap just after it.
    if (s.at < from) continue;
    ++count.count;
    count.worstMs = std::max(count.worstMs, s.lateMs);
    if (m_trace)
      std::fprintf(m_trace, "%s stall at %.6f late_ms %.1f\n", m_phase.c_str(), s.at, s.lateMs);
  }
  for (size_t gap : gaps) {
    const double at = m_recorder.TimeOfSample(gap + mark);
    // A stall lasts from s.at minus its lateness until s.at. For a gap at 10.000 s, one noted at
    // 9.900 counts, and so does one noted at 10.020 that was 30 ms late, as it began at 9.990. One
    // that began at 10.010 does not. However many stalls match, the gap counts once.
    if (std::any_of(stalls.begin(), stalls.end(), [&](const StallProbe::Stall& s) {
          return s.at >= at - kBeforeGap && s.at - s.lateMs / 1000 <= at;
        }))
      ++count.gaps;
  }
  return count;
}

void Scenario::Flood(const ReceiverSpec& spec, const PhaseOptions& options, Row* row) {
  std::vector<Played> played;
  uint64_t mark = 0;
  size_t firstAfter = 0;
  double floodEnd = 0;
  const auto plan = [&](Running& running, std::vector<Played>* out) {
    // One sender throughout: a new one for the flood would start it a little late, and
    // the gap before the flood would count against the delay after it.
    const uint32_t before = BlocksFor(2);
    const uint32_t flood = BlocksFor(options.floodSeconds, options.floodRate);
    const size_t base = out->size();
    const bool sent = Send(
        running.port,
        {{before, 1}, {flood, options.floodRate}, {BlocksFor(options.recoverySeconds), 1}}, out);
    // With 100 blocks before and 500 in the flood, the first block after it is entry 600, and the
    // flood ends when entry 599 is sent.
    firstAfter = base + before + flood;
    floodEnd = sent ? (*out)[firstAfter - 1].sent : 0;
    row->floodHwmMb = running.Mb("VmHWM");
    return sent;
  };
  // Kept apart from the row's own error: if the flood fails, the real-time results still print and
  // the flood columns show dashes.
  std::string error;
  if (!RunPhase(spec, "flood", plan, &played, &mark, &error)) return;

  row->flooded = true;
  // The delay it plays at before the flood (its first half second left out), and the
  // last block after the flood that is more than 10 ms away from it.
  std::vector<double> before;
  for (const Played& p : played) {
    if (p.sent > played.front().sent + 0.5 && p.sent < played.front().sent + 2 && p.heard())
      before.push_back(p.delay * 1000);
  }
  row->beforeFloodMs = Percentile(before, 0.5);
  size_t settled = firstAfter;
  for (size_t i = firstAfter; i < played.size(); ++i) {
    const Played& p = played[i];
    // Dated by when the block was sent, not by when it was heard.
    if (row->recoverMs < 0 && p.heard() && p.delay < 0.060)
      row->recoverMs = (p.sent - floodEnd) * 1000;
    if (row->delay1sMs < 0 && p.sent >= floodEnd + 1.0 && p.heard())
      row->delay1sMs = p.delay * 1000;
    // Each block outside the band, or not heard, moves the mark past itself. What remains is the
    // start of the final stretch that stays within 10 ms: if entry 649 is the last one outside,
    // settled is 650. Without a delay from before the flood it never settles.
    if (!p.heard() || row->beforeFloodMs < 0 || std::abs(p.delay * 1000 - row->beforeFloodMs) > 10)
      settled = i + 1;
  }
  // The last block alone being in the band says nothing yet.
  if (settled + 1 < played.size())
    row->settleMs = std::max(0.0, (played[settled].sent - floodEnd) * 1000);
}

void Scenario::Drift(const ReceiverSpec& spec, const PhaseOptions& options, double ppm,
                     DriftRow* row) {
  std::vector<Played> played;
  uint64_t mark = 0;
  // 200 ppm gives a rate of 1.0002, and -200 ppm gives 0.9998. The same rate goes into the block
  // count, so both senders run for the same time.
  const double rate = 1 + ppm * 1e-6;
  const auto plan = [&](Running& running, std::vector<Played>* out) {
    return Send(running.port, rate, BlocksFor(options.driftSeconds, rate), out);
  };
  std::string error;
  if (!RunPhase(spec, ppm > 0 ? "fast" : "slow", plan, &played, &mark, &error)) return;

  row->ran = true;
  row->ppm = ppm;
  const double from = played.front().sent + options.warmupSeconds;
  const double to = played.back().sent;
  constexpr double kWindow = 5;
  std::vector<double> early, late;
  for (const Played& p : played) {
    if (p.sent < from) continue;
    if (!p.heard()) {
      ++(p.partial ? row->partial : row->lost);
      continue;
    }
    const double ms = p.delay * 1000;
    // The first window starts after the warm-up and the last ends with the final send. A delay
    // that creeps up as the clocks part shows as a difference between the two medians.
    if (p.sent < from + kWindow) early.push_back(ms);
    if (p.sent > to - kWindow) late.push_back(ms);
    row->maxMs = std::max(row->maxMs, ms);
  }
  row->startMs = Percentile(early, 0.5);
  row->endMs = Percentile(late, 0.5);
  const std::vector<size_t> gaps = Gaps(mark, played, from);
  row->gaps = static_cast<int>(gaps.size());
  row->stalls = CountStalls(mark, gaps, from);
}

// A failed real-time phase ends the run, as the row then prints only its error. A flood or drift
// that fails or is turned off leaves its part of the row unset, and the other phases still run.
Row Scenario::Run(const ReceiverSpec& spec, const PhaseOptions& options) {
  m_datagramBytes = options.datagramBytes;
  Row row;
  row.name = spec.name;
  RealTime(spec, options, &row);
  if (!row.error.empty()) return row;
  if (options.floodSeconds > 0) Flood(spec, options, &row);
  if (options.driftSeconds > 0) {
    Drift(spec, options, options.driftPpm, &row.drift[0]);
    Drift(spec, options, -options.driftPpm, &row.drift[1]);
  }
  return row;
}

// Per-datagram cost of the receiver on a real loopback socket: a datagram read into a free
// buffer and written to the device (play path), or read and dropped (no buffer free), or
// read and refused (its sender not allowed); each with no allow list or with one of four
// rules. Datagrams are sent outside the timed part; only the receiver's call is timed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/output/wave_backend.h"
#include "bench/common/bench_backend.h"
#include "bench/common/bench_socket.h"

#ifdef TAVELIN_HAVE_PULSE
#include "pulse_server.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Small datagrams in large batches; large ones in batches the receive buffer holds whole.
int BatchFor(size_t bytes) { return bytes > 1024 ? 8 : 64; }

// Puts a backend in place for one benchmark and takes it away again on every way out.
class BackendOverride {
 public:
  explicit BackendOverride(IWaveBackend* backend) { SetWaveBackend(backend); }
  ~BackendOverride() { SetWaveBackend(nullptr); }
};

void Finish(benchmark::State& state, int64_t datagrams) {
  state.SetItemsProcessed(datagrams);
  state.counters["us_per_datagram"] =
      benchmark::Counter(static_cast<double>(datagrams) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times `batch` receiver calls on datagrams already waiting.
double TimedBatch(AudioPath& path, int batch) {
  const auto start = Clock::now();
  for (int i = 0; i < batch; ++i) path.m_socket.Receive();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SendAll(LoopbackBlaster& sender, int count) {
  for (int sent = 0; sent < count;) {
    const int n = sender.Send(count - sent);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

enum class Allow {
  Everyone,  // no allow list
  Last,      // four rules, the sender's last: every rule is tried
  Nobody,    // four rules, none of them the sender's
};

ReceiverEndpoint Endpoint(Allow allow) {
  ReceiverEndpoint endpoint;
  if (allow == Allow::Everyone) return endpoint;
  for (const char* rule : {"10.0.0.0/8", "192.168.0.0/16", "2001:db8::/32"})
    endpoint.allow.push_back(*ParseAllowRule(rule));
  endpoint.allow.push_back(*ParseAllowRule(allow == Allow::Last ? "127.0.0.1" : "127.0.0.2"));
  return endpoint;
}

// The play path with a backend that completes each buffer at once, so a buffer is always
// free; or the drop path, with both buffers held by the backend.
void BM_Path(benchmark::State& state, BenchWaveBackend::Mode mode, Allow allow) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const bool drop = mode == BenchWaveBackend::Mode::Held;
  BenchWaveBackend backend(mode);
  const BackendOverride guard(&backend);
  AudioPath path;
  if (!path.Start(0, 0, Endpoint(allow))) return state.SkipWithError(qPrintable(path.Error()));
  const quint16 port = path.m_socket.LocalPort();
  const int fd = FindUdpSocket(port);
  LoopbackBlaster sender(port, bytes);
  if (drop) {
    SendAll(sender, 2);
    TimedBatch(path, 2);
    backend.ResetCounts();
    if (path.FreeBuffers() != 0) return state.SkipWithError("buffers still free");
  }
  const int batch = BatchFor(bytes);
  int64_t total = 0;
  for (auto _ : state) {
    if (!SendAll(sender, batch)) return state.SkipWithError("send failed");
    state.SetIterationTime(TimedBatch(path, batch));
    total += batch;
  }
  const bool refused = allow == Allow::Nobody;
  const uint64_t played = drop || refused ? 0 : static_cast<uint64_t>(total);
  if (backend.Writes() != played || backend.BytesWritten() != played * bytes || HasDatagram(fd) ||
      path.m_stats.refused != (refused ? static_cast<uint64_t>(total) : 0))
    return state.SkipWithError("a datagram was left unread, or played when it should not");
  Finish(state, total);
}
BENCHMARK_CAPTURE(BM_Path, play, BenchWaveBackend::Mode::Instant, Allow::Everyone)
    ->Arg(64)
    ->Arg(10240)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Path, drop, BenchWaveBackend::Mode::Held, Allow::Everyone)
    ->Arg(64)
    ->Arg(10240)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Path, play_allow4, BenchWaveBackend::Mode::Instant, Allow::Last)
    ->Arg(64)
    ->Arg(10240)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Path, drop_allow4, BenchWaveBackend::Mode::Held, Allow::Last)
    ->Arg(64)
    ->Arg(10240)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Path, refused_allow4, BenchWaveBackend::Mode::Instant, Allow::Nobody)
    ->Arg(64)
    ->Arg(10240)
    ->UseManualTime();

// The allow check alone, as the receiver makes it after each read: the sender taken from
// the address the read filled in, then the rules tried in turn. `range(0)` rules, the
// sender matching the last; with none, every sender is allowed.
void BM_AllowCheck(benchmark::State& state, const char* sender) {
  const auto count = static_cast<size_t>(state.range(0));
  std::vector<CAllowRule> allow;
  for (size_t i = 1; i < count; ++i)
    allow.push_back(*ParseAllowRule(i % 2 ? "10.0.0.0/8" : "2001:db8:ffff::/48"));
  if (count > 0) allow.push_back(AllowOnly(*ParseAddress(sender)));
  sockaddr_storage from{};
  const CNetAddress address = *ParseAddress(sender);
  if (address.IsIpv4()) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(from);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(address.Ipv4());
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(from);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = address.Ipv6();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    bool allowed = Allows(allow, CNetAddress::FromSockaddr(from));
    benchmark::DoNotOptimize(allowed);
    if (!allowed) return state.SkipWithError("the sender was refused");
  }
}
BENCHMARK_CAPTURE(BM_AllowCheck, ipv4, "127.0.0.1")->Arg(0)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK_CAPTURE(BM_AllowCheck, ipv6, "2001:db8:1::7")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

#ifdef TAVELIN_HAVE_PULSE
PrivatePulseServer* g_server = nullptr;

// The play path into a PulseAudio stream on a null sink. A buffer frees only as fast as
// the server takes audio, so each iteration first waits (untimed) for a free one.
void BM_PlayPathPulse(benchmark::State& state) {
  if (!g_server) return state.SkipWithError("no private sound server");
  const size_t bytes = static_cast<size_t>(state.range(0));
  AudioPath path;
  if (!path.Start(0, 0)) return state.SkipWithError(qPrintable(path.Error()));
  const quint16 port = path.m_socket.LocalPort();
  const int fd = FindUdpSocket(port);
  LoopbackBlaster sender(port, bytes);
  int64_t total = 0;
  for (auto _ : state) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (path.FreeBuffers() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (path.FreeBuffers() == 0) return state.SkipWithError("no buffer came back");
    if (!SendAll(sender, 1)) return state.SkipWithError("send failed");
    state.SetIterationTime(TimedBatch(path, 1));
    ++total;
  }
  if (HasDatagram(fd)) return state.SkipWithError("a datagram was left unread");
  Finish(state, total);
}
BENCHMARK(BM_PlayPathPulse)->Arg(64)->Iterations(3000)->UseManualTime();
BENCHMARK(BM_PlayPathPulse)->Arg(10240)->Iterations(40)->UseManualTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
#ifdef TAVELIN_HAVE_PULSE
  // Start() returns once every sink renders at low latency; its recorders keep them so.
  auto server = std::make_unique<PrivatePulseServer>();
  if (server->Start()) g_server = server.get();
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

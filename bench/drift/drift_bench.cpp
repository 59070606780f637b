// Cost of moving one 10,240-byte block (5,120 frames, 116 ms) through drift control, in
// the server's request sizes (15 ms), with the ratio at 1 (bypass) and while resampling.
// Beside the CPU time per block: CPU seconds per minute of audio, to hold against the
// program's budget of 0.25 s per minute.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/output/drift/drift_corrector.h"

namespace {

constexpr size_t kBlockFrames = 5'120;
constexpr size_t kRequestFrames = 661;
constexpr double kBlocksPerMinute = 60 * 44'100.0 / kBlockFrames;

std::vector<int16_t> Block() {
  std::vector<int16_t> block(kBlockFrames);
  for (size_t n = 0; n < block.size(); ++n)
    block[n] = int16_t(std::lround(9'000 * std::sin(0.0712 * double(n))));
  return block;
}

void Report(benchmark::State& state) {
  using benchmark::Counter;
  // CPU time / (iterations / blocks per minute).
  state.counters["cpu_per_audio_min"] = Counter(
      1 / kBlocksPerMinute, Counter::Flags(Counter::kIsIterationInvariantRate | Counter::kInvert));
}

// The resampler alone; the argument is the ratio's distance from 1 in ppm.
void BM_Resampler(benchmark::State& state) {
  VariableResampler resampler;
  resampler.SetRatio(1 + double(state.range(0)) * 1e-6);
  const std::vector<int16_t> block = Block();
  int16_t out[kRequestFrames];
  auto play = [&] {
    for (size_t taken = 0; taken < block.size();) {
      taken += resampler.Process(block.data() + taken, block.size() - taken, out, kRequestFrames)
                   .consumed;
      benchmark::DoNotOptimize(out);
    }
  };
  play();
  if (resampler.IsBypassed() != (state.range(0) == 0)) state.SkipWithError("wrong mode");
  for (auto _ : state) play();
  Report(state);
}
// 80 ppm: about how far a null sink ran from a sender on time on our test machine.
BENCHMARK(BM_Resampler)
    ->Arg(0)
    ->Arg(80)
    ->Arg(-80)
    ->Arg(3'000)
    ->Arg(-3'000)
    ->Arg(5'000)
    ->Arg(-5'000);

// The whole corrector as the backend drives it: a measurement as each block arrives. The
// argument is how far above the target the delay stands, in µs: 0 passes through, 10 ms
// keeps the controller steering at its full 0.5 %.
void BM_Corrector(benchmark::State& state) {
  DriftCorrector corrector;
  corrector.Start(0, 15'000);
  const std::vector<int16_t> block = Block();
  int16_t out[kRequestFrames];
  int64_t nowUs = 0;
  int64_t aboveUs = 0;
  auto play = [&] {
    for (size_t taken = 0; taken < block.size();) {
      nowUs += 15'000;
      if (taken == 0) corrector.OnBlockArrived(nowUs, corrector.Stats().targetUs + aboveUs);
      taken +=
          corrector
              .Process(block.data() + taken, block.size() - taken, taken == 0, out, kRequestFrames)
              .consumed;
      benchmark::DoNotOptimize(out);
    }
  };
  // Settled where it starts, then moved off by the argument, past the controller's hold.
  for (int warmUp = 0; warmUp < 10; ++warmUp) play();
  aboveUs = state.range(0);
  for (int warmUp = 0; warmUp < 30; ++warmUp) play();
  if (corrector.Stats().resampling != (aboveUs != 0)) state.SkipWithError("wrong mode");
  for (auto _ : state) play();
  Report(state);
}
BENCHMARK(BM_Corrector)->Arg(0)->Arg(10'000);

}  // namespace

BENCHMARK_MAIN();

#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs every one, printing figures.
#   scripts/bench.sh                  per-datagram cost, loopback flood, drift control per
#                                     block, Tavelin's delay (PulseAudio and ALSA), CPU of
#                                     the program without a window
#   scripts/bench.sh --compare        also the side-by-side table with other receivers on
#                                     PulseAudio, Tavelin's row on PipeWire, and the
#                                     server's CPU with GStreamer in the program's place,
#                                     installing the others first (about 17 minutes)
#   scripts/bench.sh --compare --quick  shorter phases (about 8 minutes)
# Each benchmark that plays sound starts a private sound server of its own; the delay
# bench measures Tavelin on PulseAudio and on PipeWire.
set -euo pipefail
cd "$(dirname "$0")/.."

compare=0
delay_args=()
for arg in "$@"; do
  case "$arg" in
    --compare) compare=1 ;;
    --quick) delay_args+=(--quick) ;;
    *) echo "usage: $0 [--compare [--quick]]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --test
if [[ $compare -eq 1 ]]; then
  scripts/install-deps.sh --peers
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVELIN_BENCH=ON -DTAVELIN_PULSE=ON \
  -DTAVELIN_SENDER=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target tavelin_bench_datagram tavelin_bench_flood \
  tavelin_bench_drift tavelin_bench_delay tavelin_bench_alsa_delay tavelin tavelin-send

bench=build-bench/bench
echo "== Per-datagram cost (receiver call only; real loopback socket)"
"$bench/datagram/tavelin_bench_datagram" --benchmark_counters_tabular=true
echo
echo "== Loopback flood drained through the event loop"
"$bench/flood/tavelin_bench_flood"
echo
echo "== Drift control per 10,240-byte block (CPU time; budget 0.25 s per audio minute)"
"$bench/drift/tavelin_bench_drift" --benchmark_counters_tabular=true
echo
echo "== Send-to-sound delay on a private null sink"
if [[ $compare -eq 1 ]]; then
  "$bench/delay/tavelin_bench_delay" --receivers all --server pulse "${delay_args[@]}"
  "$bench/delay/tavelin_bench_delay" --receivers tavelin --server pipewire "${delay_args[@]}"
else
  "$bench/delay/tavelin_bench_delay" --receivers tavelin --server both --realtime 30 --drift 0
fi
echo
echo "== Send-to-sound delay through ALSA, on the tests' real-time ALSA device"
"$bench/alsa/tavelin_bench_alsa_delay" --seconds 30
echo
echo "== CPU of tavelin --headless at real-time pace, 60 s of audio"
bench/headless_cpu.sh build-bench 60
if [[ $compare -eq 1 ]]; then
  for peer in gst-60ms gst-5ms; do
    echo
    echo "== The same with GStreamer ($peer) in its place: the sound server's cost side by side"
    bench/headless_cpu.sh build-bench 60 "$peer"
  done
fi

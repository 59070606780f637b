#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Each test that needs sound starts
# private sound servers of its own (PulseAudio, and PipeWire with its pulse server) with
# virtual mono sinks, so no desktop session or running server is needed, and a running one
# is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh --test

# The Debian package test packs this very build rather than building the program again.
# The benchmarks are built by scripts/bench.sh, in Release.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_PACKAGE_TEST=ON \
  -DTAVELIN_BENCH=OFF >/dev/null
cmake --build build -j"$jobs"

# The two threads that share the buffer lists, and the ALSA writer thread, under
# ThreadSanitizer. The backend-choice rows that start a PulseAudio server stay out: the
# races TSan sees there are inside the uninstrumented libpulse of the test's recorder.
cmake -S . -B build-tsan -DTAVELIN_SANITIZE=thread -DTAVELIN_SENDER=OFF -DTAVELIN_BENCH=OFF \
  >/dev/null
cmake --build build-tsan -j"$jobs" --target tavelin_audio_unit_test tavelin_audio_alsa_test
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/audio/tavelin_audio_unit_test \
  --gtest_filter='PoolStress.*'
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/audio/tavelin_audio_alsa_test \
  --gtest_filter='AlsaPath*:Devices/*:AlsaDeviceList*'

# The program's tests under AddressSanitizer (leaks included): ending the dialog in any
# state, or the headless run on a signal, must release everything.
cmake -S . -B build-asan -DTAVELIN_SANITIZE=address -DTAVELIN_SENDER=OFF -DTAVELIN_BENCH=OFF \
  >/dev/null
cmake --build build-asan -j"$jobs" --target tavelin_app_tests
ctest --test-dir build-asan -R '^app\.' --output-on-failure --timeout 300

ctest --test-dir build --output-on-failure --timeout 600 -LE 'drift|pipewire'
# On a shared machine a stall now and then costs PipeWire a cycle of a stream, which the
# byte-exact checks then miss: here in one run of the suite in twenty on a quiet machine,
# one in eight with another run beside it. Its tests get up to two more runs.
ctest --test-dir build --output-on-failure --timeout 600 -L pipewire --repeat until-pass:3
# The rate-control tests play minutes of real-time audio and judge its timing to a few
# milliseconds; on a shared machine a stall of the sender or the server can spoil a run (a
# drifting sender's minute, one in six on a busy day), so a failed part gets up to two
# more. Its three parts wait on the clock, side by side.
ctest --test-dir build --output-on-failure --timeout 600 -L drift -j3 --repeat until-pass:3

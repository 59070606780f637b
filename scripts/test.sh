#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Each test that needs sound starts
# private sound servers of its own (PulseAudio, and PipeWire with its pulse server) with
# virtual mono sinks, so no desktop session or running server is needed, and a running one
# is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh --test

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

# The two threads that share the buffer lists, under ThreadSanitizer.
cmake -S . -B build-tsan -DTAVELIN_SANITIZE=thread -DTAVELIN_SENDER=OFF -DTAVELIN_BENCH=OFF \
  >/dev/null
cmake --build build-tsan -j"$jobs" --target tavelin_audio_unit_test
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/audio/tavelin_audio_unit_test \
  --gtest_filter='PoolStress.*'

# The dialog's tests under AddressSanitizer (leaks included): ending it in any state must
# release everything.
cmake -S . -B build-asan -DTAVELIN_SANITIZE=address -DTAVELIN_SENDER=OFF -DTAVELIN_BENCH=OFF \
  >/dev/null
cmake --build build-asan -j"$jobs" --target tst_dialog_controls tst_dialog_playback tst_tavelin_app
ctest --test-dir build-asan -R '^app\.' --output-on-failure --timeout 300

ctest --test-dir build --output-on-failure --timeout 600

#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavelin.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_TESTS=OFF -DTAVELIN_BENCH=OFF \
  >/dev/null
cmake --build build-release -j"$(nproc)" --target tavelin tavelin-send
exec build-release/app/tavelin

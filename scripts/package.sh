#!/usr/bin/env bash
# Builds the Debian package tavelin_<version>_<arch>.deb into the repository's top folder
# (or the folder given), from a Release build of the program and the sender in
# build-package. Install it with: sudo apt install ./tavelin_<version>_<arch>.deb
#   scripts/package.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(cd "${1:-.}" && pwd)

scripts/install-deps.sh --package

# Debian's own compiler and linker flags, with every hardening feature (bindnow too).
# Given on the command line so that they replace whatever an older configure cached.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTAVELIN_TESTS=OFF \
  -DTAVELIN_BENCH=OFF -DTAVELIN_SENDER=ON "-DCMAKE_CXX_FLAGS=$cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build build-package -j"$(nproc)"

rm -rf build-package/cpack
if ! cpack --config build-package/CPackConfig.cmake -B build-package/cpack \
  >build-package/cpack.log 2>&1; then
  cat build-package/cpack.log >&2
  exit 1
fi
deb=$(cd build-package/cpack && echo tavelin_*.deb)
cp "build-package/cpack/$deb" "$out/"
echo "$out/$deb"

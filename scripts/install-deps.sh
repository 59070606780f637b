#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# so that a second run costs a dpkg query and nothing more.
#   scripts/install-deps.sh          build and run
#   scripts/install-deps.sh --package  also what scripts/package.sh needs
#   scripts/install-deps.sh --test   also what the tests and the screenshots need, the
#                                    package's included
#   scripts/install-deps.sh --peers  also the other receivers the comparison bench runs
set -euo pipefail

# The program only needs the sound system's client libraries: a desktop brings its own
# server (PulseAudio or PipeWire), which the run command must leave alone, and a machine
# without one plays through ALSA.
# lupdate and lrelease (qt6-l10n-tools) and their CMake functions (qt6-tools-dev) build the
# Japanese catalogue.
build_pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools
            qt6-tools-dev qt6-l10n-tools
            libqt6network6 libqt6xml6 libpulse-dev libasound2-dev libsndfile1-dev libsoxr-dev
            fonts-ipafont-gothic)
# CPack's Debian generator asks dpkg-shlibdeps for the dependencies and `file` which
# files are programs.
package_pkgs=(dpkg-dev file)
# The tests start private sound servers of their own, PulseAudio and PipeWire with its
# pulse server and session manager (which needs a session bus); Xvfb, xwd, xdpyinfo,
# xwininfo, xprop, ImageMagick and libXtst serve the screenshots; lintian, appstreamcli and
# man check the package.
test_pkgs=(pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon
           libgtest-dev libbenchmark-dev xvfb x11-apps x11-utils imagemagick libxtst6
           "${package_pkgs[@]}" lintian appstream man-db)
peer_pkgs=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
           gstreamer1.0-pulseaudio socat time)

want=("${build_pkgs[@]}")
for arg in "$@"; do
  case "$arg" in
    --package) want+=("${package_pkgs[@]}") ;;
    --test) want+=("${test_pkgs[@]}") ;;
    --peers) want+=("${peer_pkgs[@]}") ;;
    *) echo "usage: $0 [--package] [--test] [--peers]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

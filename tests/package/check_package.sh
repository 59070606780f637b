#!/usr/bin/env bash
# Checks the Debian package: lintian finds no error, the control fields and the file list
# are right, this system can satisfy the dependencies, the metadata and man pages are
# valid, and the programs run from a clean root the package was installed into, speaking
# the locale's language.
#   tests/package/check_package.sh BUILD_FOLDER   packs that build with CPack first
#   tests/package/check_package.sh FILE.deb       checks a package already made
# Needs lintian, appstreamcli, man and dpkg-dev (scripts/install-deps.sh --test).
# Every check runs; the exit status is 1 when any failed.
set -uo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if [[ -d "${1:?usage: $0 BUILD_FOLDER | FILE.deb}" ]]; then
  if ! cpack --config "$1/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
  fi
  deb=$(echo "$work"/cpack/*.deb)
else
  deb=$(realpath "$1")
fi
echo "package: $(basename "$deb")"

version=$(sed -n 's/^project(Tavelin VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "tavelin_${version}_${arch}.deb" ]] ||
  fail "file name $(basename "$deb"), expected tavelin_${version}_${arch}.deb"

echo "== lintian"
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges'
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "lintian reports errors"

echo "== control fields"
for pair in "Package=tavelin" "Version=$version" "Architecture=$arch" "Section=sound"; do
  value=$(dpkg-deb -f "$deb" "${pair%%=*}")
  [[ "$value" == "${pair#*=}" ]] || fail "${pair%%=*} is '$value', expected '${pair#*=}'"
done
# dpkg-shlibdeps saw both programs: the dialog's toolkit and the sender's audio libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libsndfile1 libsoxr0; do
  [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  fail "this system cannot satisfy the dependencies: $(tail -n 5 "$work/apt.log")"

echo "== file list"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$work/contents"
expected=(usr/bin/tavelin usr/bin/tavelin-send usr/share/applications/tavelin.desktop
          usr/share/icons/hicolor/{32x32,48x48,256x256}/apps/tavelin.png
          usr/share/metainfo/org.tavelin.tavelin.metainfo.xml
          usr/share/man/man1/tavelin.1.gz usr/share/man/man1/tavelin-send.1.gz
          usr/share/doc/tavelin/copyright usr/share/doc/tavelin/changelog.gz)
if [[ -f "$source/res/tavelin.service" ]]; then
  expected+=(usr/lib/systemd/user/tavelin.service)
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
if [[ -d "$1" ]]; then
  # Whatever the build installs is packed, wherever it goes.
  DESTDIR="$work/staged" cmake --install "$1" --prefix /usr >/dev/null || fail "cmake --install"
  (cd "$work/staged" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$work/installed"
  missing=$(comm -23 "$work/installed" <(sort "$work/contents"))
  [[ -z "$missing" ]] || fail "installed but not packed: $missing"
fi

echo "== install into a clean root"
root="$work/root"
if [[ $(id -u) -eq 0 ]]; then
  # An empty package database: the dependencies were checked against this system above.
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg --root -i: $(cat "$work/dpkg.log")"
else
  dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
fi

metainfo="$root/usr/share/metainfo/org.tavelin.tavelin.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "$(basename "$page"): $warnings"
done

# The newest release named in the metadata and in the changelog is this version.
release=$(grep -o -m 1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[[ "$release" == "$version" ]] || fail "newest release in the metadata is $release"
zcat "$root/usr/share/doc/tavelin/changelog.gz" >"$work/changelog"
entry=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[[ "$entry" == "$version" ]] || fail "newest changelog entry is $entry"

mkdir -m 700 "$work/run"
# Runs an installed program; a dialog that opens instead of an answer is cut short.
run() {  # program, arguments
  local program=$1
  shift
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" timeout 10 "$root/usr/bin/$program" "$@" \
    2>"$work/stderr"
}

# Every long option a program's --help names is in its man page.
documented() {  # program, help text
  local page="$root/usr/share/man/man1/$1.1.gz" text option
  text=$(zcat "$page" 2>/dev/null | sed 's/\\-/-/g') || { fail "$1 has no man page"; return; }
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$2" | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$1's man page does not describe $option"
  done
}

echo "== tavelin-send"
help=$(run tavelin-send --help) || fail "tavelin-send --help exits $?: $(cat "$work/stderr")"
[[ "$help" == "Usage: tavelin-send "* ]] || fail "tavelin-send --help prints: ${help:0:200}"
documented tavelin-send "$help"
out=$(run tavelin-send --version)
[[ "$out" == *" $version" ]] || fail "tavelin-send --version prints '$out'"

echo "== tavelin"
out=$(run tavelin --version)
[[ "$out" == "tavelin $version" ]] ||
  fail "tavelin --version prints '$out', expected 'tavelin $version' $(head -c 300 "$work/stderr")"
help=$(run tavelin --help) || fail "tavelin --help exits $?"
documented tavelin "$help"

echo "== languages"
# The catalogue is inside the program: the installed one refuses in the user's language.
for case in \
  'ja_JP.UTF-8|「70000」は使用できる UDP ポート番号ではありません。1 から 65535 までの番号を入力してください。' \
  'C.UTF-8|"70000" is not a usable UDP port number. Enter a number from 1 to 65535.'; do
  locale=${case%%|*}
  code=$(unset LANGUAGE LC_ALL LC_MESSAGES; LANG=$locale run tavelin --headless --port 70000 >/dev/null; echo $?)
  said=$(cat "$work/stderr")
  [[ $code -eq 1 && "$said" == "tavelin: ${case#*|}" ]] ||
    fail "LANG=$locale tavelin --headless --port 70000 exits $code and says '$said'"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"

#!/usr/bin/env bash
# Test of the Debian package: unpacks movra-studio_<version>_amd64.deb (built by scripts/package, or
# the one given) into a temporary root and runs the installed program from there, headless:
#   - the package holds the program, the window and Bluetooth modules, the seed registry, the icons,
#     the desktop entry, the man page, and declares Depends and Recommends: bluez;
#   - --version prints "movra-studio <version>";
#   - `check` passes on the installed seed registry;
#   - the program seeds a fresh home's registry from the installed tree and serves its page and API,
#     and its radio loads the installed Bluetooth module;
#   - with a demo fleet in the package, --demo plays it;
#   - the packaged page does not ask the release feed.
# Everything ends within the deadline (600 s, which bounds a run that hangs: on two busy cores the run
# takes minutes) and no process started here is left behind.
#   tests/e2e/package_smoke.sh [package.deb]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${MOVRA_PACKAGE_IN_TIMEOUT:-}" ]; then
  export MOVRA_PACKAGE_IN_TIMEOUT=1
  exec timeout -k 5 600 "$0" "$@"
fi

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls -t "$root"/build/*/movra-studio_*_amd64.deb 2>/dev/null | head -1 || true)
fi
[ -n "$deb" ] && [ -f "$deb" ] || { echo "FAIL: no package: run scripts/package first" >&2; exit 1; }

work=$(mktemp -d /tmp/movra-package-XXXXXX)
smoke_work=$work
source "$here/smoke_lib.sh"

version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "movra-studio_${version}_amd64.deb" ] || fail "the package is named $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libyaml-0-2 libfmt9 libsdbus-c++1 libglib2.0-0 libwebkit2gtk-4.1-0 libgtk-3-0; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "bluez" ] || fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)'"

tree=$work/root
dpkg-deb -x "$deb" "$tree"
program=$tree/usr/bin/movra-studio
module_dir=usr/lib/x86_64-linux-gnu/movra-studio
for file in usr/bin/movra-studio $module_dir/movra-window.so $module_dir/movra-bluez.so \
  usr/share/movra-studio/registry/fields/power.yaml usr/share/movra-studio/registry/fields.lock.json \
  usr/share/icons/hicolor/48x48/apps/movra-studio.png usr/share/icons/hicolor/256x256/apps/movra-studio.png \
  usr/share/applications/movra-studio.desktop usr/share/man/man1/movra-studio.1.gz \
  usr/share/doc/movra-studio/copyright usr/share/doc/movra-studio/changelog.gz; do
  [ -f "$tree/$file" ] || fail "the package lacks /$file"
done
man_text=$(zcat "$tree/usr/share/man/man1/movra-studio.1.gz")
[[ "$man_text" == *"--registry"* ]] || fail "the man page has no --registry"
for section in '.SH FILES' '.SH "EXIT STATUS"' '.SH ENVIRONMENT'; do
  [[ "$man_text" == *"$section"* ]] || fail "the man page has no $section section"
done
[[ "$man_text" == *"/usr/share/movra-studio/fleet"* ]] || fail "the man page does not name the installed fleet"
[[ "$man_text" != *"<prefix>"* ]] || fail "the man page says <prefix>"
grep -q 'License: Apache-2.0' "$tree/usr/share/doc/movra-studio/copyright" || fail "the copyright file names no licence"
metainfo=$tree/usr/share/metainfo/movra-studio.metainfo.xml
[ -f "$metainfo" ] || fail "the package lacks /usr/share/metainfo/movra-studio.metainfo.xml"
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli: $(appstreamcli validate --no-net "$metainfo")"
fi
# The seed registry holds registry files only.
[ -z "$(find "$tree/usr/share/movra-studio/registry" -type f ! -name '*.yaml' ! -name '*.json' ! -name '*.jsonl')" ] ||
  fail "the seed registry holds other files: $(find "$tree/usr/share/movra-studio/registry" -type f)"

# Headless, with a home of its own, and no simulated devices from the caller.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u MOVRA_SIMULATED_DEVICES HOME="$work/home" XDG_CONFIG_HOME="$work/config")
run() { "${headless[@]}" "$@"; }
mkdir -p "$work/home"

[ "$(run "$program" --version)" = "movra-studio $version" ] || fail "--version: $(run "$program" --version)"

out=$(run "$program" check --registry "$tree/usr/share/movra-studio/registry") ||
  fail "check on the installed seed registry: $out"
[[ "$out" == *"checked: 0 problems" ]] || fail "check printed: $out"

# Starts the program serving until stopped; sets $port from its address line, the first line of
# its output, and $server to its process.
serve() {
  local log=$1
  shift
  # A simple command, not a function, so that $! is the program itself (env executes it).
  "${headless[@]}" "$program" "$@" >"$log" 2>&1 &
  server=$!
  pids+=("$server")
  wait_for 30 grep -q "serves on http://127.0.0.1:" "$log" || fail "no address line: $(cat "$log")"
  port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\).*|\1|p' "$log" | head -1)
}

serve "$work/serve.log" --port 0
page=$(curl -sf "http://127.0.0.1:$port/") || fail "the page is not served"
[[ "$page" == *"Movra Studio"* ]] || fail "the page served is not the Studio's"
state=$(curl -sf "http://127.0.0.1:$port/api/state") || fail "/api/state is not served"
# The package manager brings updates: the packaged page does not ask the release feed.
[[ "$state" == *'"update_check":false'* ]] || fail "the packaged program lets the page ask the release feed"
guide=$(curl -sf "http://127.0.0.1:$port/api/guide") || fail "the guide is not served"
[[ "$guide" == *"movra-studio check"* ]] || fail "the guide served lacks movra-studio check"
# The default registry was seeded from the installed tree.
cmp -s "$work/home/Documents/Movra Studio/registry/fields/power.yaml" \
  "$tree/usr/share/movra-studio/registry/fields/power.yaml" || fail "the default registry was not seeded"
# The radio (no simulated devices here) loads its module from the installed tree.
wait_for 20 grep -q "$tree/$module_dir/movra-bluez.so" "/proc/$server/maps" ||
  fail "the radio did not load $tree/$module_dir/movra-bluez.so"
kill "$server"
wait "$server" || fail "the program did not end cleanly on SIGTERM"

if [ -d "$tree/usr/share/movra-studio/fleet" ]; then
  serve "$work/demo.log" --demo --port 0
  devices() { curl -sf "http://127.0.0.1:$port/api/devices" | grep -q '"name"'; }
  wait_for 20 devices || fail "--demo shows no device: $(curl -sf "http://127.0.0.1:$port/api/devices")"
  kill "$server"
  wait "$server" || fail "the demo did not end cleanly on SIGTERM"
fi

echo "package test passed: $(basename "$deb")"

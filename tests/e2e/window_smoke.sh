#!/usr/bin/env bash
# Smoke test of the desktop window under Xvfb, in four runs:
#   probe:   the window module on its own (tests/window_probe) on a page served by a throwaway local
#            server: two downloads land in $HOME/Downloads under their names (the page-made one under
#            the name the page gave it) without replacing a file, requests for a new window open none
#            and load nothing, except a link with target=_blank to an outside web address, which goes to
#            the desktop's browser (a stand-in that notes its address), the page's attempt to leave for
#            another host is cancelled, and the title stays the window's own while the page has another;
#   downloads: the probe again, once in a home with no Downloads folder (it is made) and once where the
#            user directories name another folder for downloads (the file lands there);
#   program: the real movra-studio on a fixture registry, a temporary captures folder and home: the
#            window titled "Movra Studio 0.2.2" shows the service's page at 1280x860 (minimum 900x600)
#            with the program's icon, and closing it while another client holds an event stream ends
#            the program within a few seconds;
#   error:   movra-studio installed into a prefix (cmake --install), on a broken registry: the
#            "Movra Studio: " line on standard error and the start-up error page in the window; SIGTERM
#            closes the window and ends the program normally.
# Screenshots are kept in $MOVRA_SMOKE_OUT (default: a new folder under /tmp, printed at the end).
# Everything ends within the deadline (600 s: it bounds a run that hangs, and five windows of a web
# engine on two busy cores take minutes) and no process started here is left behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${MOVRA_SMOKE_IN_XVFB:-}" ]; then
  export MOVRA_SMOKE_IN_XVFB=1
  exec timeout -k 5 600 "$here/in_xvfb.sh" 1600x1000x24 "$0" "$@"
fi

build=${MOVRA_BUILD:-$root/build/release}
probe=$build/tests/window_probe
out=${MOVRA_SMOKE_OUT:-$(mktemp -d /tmp/movra-window-XXXXXX)}
mkdir -p "$out"
title='Movra Studio 0.2.2'
source "$here/smoke_lib.sh"

window_id() {
  local ids
  ids=$(xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null || true)
  echo "${ids%%$'\n'*}"
}
# Finds the window and keeps its id in $id. Looked for and read in one step: under load a search can
# come back empty once (a window of the toolkit's made or destroyed while it walks the tree), and an id
# read apart from the wait that saw the window would then be empty.
window_found() {
  id=$(window_id)
  [ -n "$id" ]
}
gone() { ! kill -0 "$1" 2>/dev/null; }
all_gone() {
  local p
  for p in "$@"; do kill -0 "$p" 2>/dev/null && return 1; done
  return 0
}

# The colour of the screen at x,y, as "r,g,b".
pixel() {
  import -window root "$out/probe.png"
  convert "$out/probe.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}
# A screenshot of the window's area, into $1.
shoot() {
  import -window root "$out/screen.png"
  convert "$out/screen.png" -crop 1280x860+0+0 +repage "$1"
}
# Distinct colours inside the window's area: a blank or unpainted window has one or two.
painted() {
  shoot "$1"
  [ "$(convert "$1" -format %k info:)" -gt 16 ]
}
# A pipeline here never ends in "grep -q": with pipefail, a grep that stops at its first match can
# make the command before it die of SIGPIPE, and the whole test fails by chance.

# Whether the window's area holds pixels of the colour $2 (as "#RRGGBB"); screenshot into $1.
shows_colour() {
  shoot "$1"
  convert "$1" -format %c histogram:info: | grep -ci "$2" >/dev/null
}

# Closes the window as a window manager would and waits up to $3 seconds for the program (and
# then its helpers) to end.
close_and_wait() {
  local pid=$1 id=$2 seconds=$3 helpers
  helpers=$(pgrep -P "$pid" || true)
  python3 "$here/close_window.py" "$id"
  wait_for "$seconds" gone "$pid" || fail "the program still runs $seconds s after its window was closed"
  # shellcheck disable=SC2086
  wait_for 10 all_gone $helpers || fail "helper processes of the program outlived it: $helpers"
}

start_program() {  # name, command line...
  local name=$1
  shift
  "$@" >"$out/$name.out" 2>"$out/$name.err" &
  pids+=($!)
  program_pid=$!
}

# The window's title, size, minimum size and icon.
check_window() {  # id
  [ "$(xdotool getwindowname "$1")" = "$title" ] || fail "the title changed to '$(xdotool getwindowname "$1")'"
  local geometry
  geometry=$(xdotool getwindowgeometry "$1" | grep -o 'Geometry: .*')
  [ "$geometry" = "Geometry: 1280x860" ] || fail "the window opened at $geometry"
  xprop -id "$1" WM_NORMAL_HINTS | grep -c 'minimum size: 900 by 600' >/dev/null || fail "no minimum size of 900x600"
  # GTK sends the images that fit one X request; the largest may be left out.
  local icons size
  icons=$(xprop -id "$1" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)')
  for size in 16 24 32 48 64 128; do
    grep -qx "Icon ($size x $size)" <<<"$icons" || fail "the window does not carry the program's icon at $size px: $icons"
  done
}

# --- probe: downloads and navigation ---
site="$out/site"
mkdir -p "$site"
# The page starts two downloads (one named by its address, one made by the page) and then tries
# to leave for another host; the window must stay on it.
cat >"$site/index.html" <<'HTML'
<!doctype html><title>Another Title</title>
<body style="margin:0;background:#2e8b57;color:#fff;font:40px sans-serif"><h1 style="margin:40px">served page</h1>
<script>
function click(href, download) {
  const a = document.createElement('a');
  a.href = href;
  if (download !== undefined) a.download = download;
  document.body.appendChild(a);
  a.click();
}
// Each step waits until the test has seen the one before, so no step cuts another short.
// A fetch cut off by a navigation that turned into a download is simply asked again.
async function when(flag) {
  for (;;) {
    try { if ((await fetch(flag, {cache: 'no-store'})).ok) return; } catch (e) {}
    await new Promise(r => setTimeout(r, 100));
  }
}
(async () => {
  click(URL.createObjectURL(new Blob(['report'])), 'report.txt');
  await when('/go-ride');
  click('/ride.bin?name=my%20ride+1.capture.jsonl&name=second');
  await when('/go-new');
  // Requests for a new window: neither opens one nor loads anything; window.open gives none.
  const a = document.createElement('a');
  a.href = '/blank-target';
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
  const opened = window.open('/opened');
  await when(opened ? '/open-gave-a-window' : '/open-gave-none');
  // A link to an outside web address that asks for a new window goes to the desktop's browser when
  // a person clicks it (the test clicks its top left corner).
  const out = document.createElement('a');
  out.href = 'http://localhost:' + location.port + '/outside-issue';
  out.target = '_blank';
  out.textContent = 'open an issue';
  out.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:200px;display:block;color:#fff';
  document.body.appendChild(out);
  await when('/go-away');
  // The same server under another name: the window must not load it.
  location.href = 'http://localhost:' + location.port + '/elsewhere';
  await when('/never');
})();
</script></body>
HTML
printf 'ride bytes' >"$site/ride.bin"
# A home of its own: no user directories configured, so downloads go to $HOME/Downloads, where a
# file of the first download's name already waits.
probe_home="$out/probe-home"
mkdir -p "$probe_home/Downloads"
# The desktop's browser for http is a stand-in that writes down the address it was given.
mkdir -p "$probe_home/.local/share/applications" "$probe_home/.config"
cat >"$out/browser.sh" <<SH
#!/bin/sh
printf '%s\n' "\$1" >>"$out/browser.log"
SH
chmod +x "$out/browser.sh"
cat >"$probe_home/.local/share/applications/stand-in-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Stand-in browser
Exec=$out/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\nx-scheme-handler/https=stand-in-browser.desktop\n' \
  >"$probe_home/.config/mimeapps.list"
printf 'older' >"$probe_home/Downloads/my ride 1.capture.jsonl"
python3 "$here/serve_site.py" "$site" >"$out/server.log" 2>&1 &
pids+=($!)
server_listens() { grep -q '^port [0-9]*' "$out/server.log"; }
wait_for 30 server_listens || fail "the local server did not start"
port=$(grep -o '^port [0-9]*' "$out/server.log" | head -1 | tr -dc 0-9)
HOME="$probe_home" XDG_CONFIG_HOME="$probe_home/.config" XDG_DATA_HOME="$probe_home/.local/share" start_program probe "$probe" --address "http://127.0.0.1:$port/"
wait_for 30 window_found || fail "no window titled '$title' (probe run): $(cat "$out/probe.err")"
page_shown() { [ "$(pixel 900 600)" = "46,139,87" ]; }
wait_for 30 page_shown || fail "the page's colour never showed; the screen had $(pixel 900 600)"
landed() { [ -s "$probe_home/Downloads/$1" ]; }
wait_for 30 landed 'report.txt' || fail "the page-made download is missing: $(ls "$probe_home/Downloads")"
touch "$site/go-ride"
wait_for 30 landed 'my ride 1 (2).capture.jsonl' || fail "the named download is missing: $(ls "$probe_home/Downloads")"
[ "$(cat "$probe_home/Downloads/my ride 1 (2).capture.jsonl")" = "ride bytes" ] || fail "wrong download contents"
[ "$(cat "$probe_home/Downloads/report.txt")" = "report" ] || fail "wrong page-made download contents"
[ "$(cat "$probe_home/Downloads/my ride 1.capture.jsonl")" = "older" ] || fail "an existing file was overwritten"
touch "$site/go-new"
asked() { grep -q "GET $1" "$out/server.log"; }
wait_for 30 asked /open-gave || fail "the page did not ask for a new window"
asked /open-gave-none || fail "window.open gave the page a window"
touch "$site/open-gave-none"
! asked /blank-target || fail "a link to a new window was loaded"
! asked /opened || fail "window.open loaded its address"
browsed() { [ -s "$out/browser.log" ]; }
click_link() { xdotool mousemove --window "$id" 100 100 click 1; browsed; }
wait_for 30 click_link || fail "the outside link with target=_blank did not reach the browser"
[ "$(head -1 "$out/browser.log")" = "http://localhost:$port/outside-issue" ] || fail "the browser was given: $(cat "$out/browser.log")"
! asked /outside-issue || fail "the outside link was loaded in the window"
window_count=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | wc -l)
[ "$window_count" -eq 1 ] || fail "the program shows $window_count windows"
touch "$site/go-away"
# Ten more polls of the page after it asked to leave: it is still there, and the other name was
# never asked for.
stayed() { [ "$(grep -c 'GET /never' "$out/server.log")" -ge 10 ]; }
wait_for 30 stayed || fail "the page stopped after it asked to leave"
! grep -q 'GET /elsewhere' "$out/server.log" || fail "the window loaded an address of another host"
[ "$(pixel 900 600)" = "46,139,87" ] || fail "the window left its page for another host"
check_window "$id"
close_and_wait "$program_pid" "$id" 10
grep -qx 'window closed' "$out/probe.out" || fail "the exit step did not run"
echo "probe: ok"

# --- downloads: a home without a Downloads folder, and user directories that name another one ---
# A page that starts one download as soon as it shows.
cat >"$site/one.html" <<'HTML'
<!doctype html><title>One</title>
<body style="margin:0;background:#2e8b57"><script>
const a = document.createElement('a');
a.href = '/ride.bin?name=one.capture.jsonl';
document.body.appendChild(a);
a.click();
</script></body>
HTML
bare_home="$out/bare-home"
mkdir -p "$bare_home"
xdg_home="$out/xdg-home"
mkdir -p "$xdg_home/.config" "$xdg_home/Downloads"
# glib reads the user directories from here, with $HOME as written.
printf '%s\n' 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"' >"$xdg_home/.config/user-dirs.dirs"
for run in "$bare_home Downloads" "$xdg_home Téléchargements"; do
  run_home=${run%% *}
  folder=${run#* }
  HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" start_program downloads "$probe" --address "http://127.0.0.1:$port/one.html"
  wait_for 30 window_found || fail "no window titled '$title' (downloads run): $(cat "$out/downloads.err")"
  in_folder() { [ -s "$run_home/$folder/one.capture.jsonl" ]; }
  wait_for 30 in_folder || fail "the download is not in $run_home/$folder: $(find "$run_home" -type f)"
  [ "$(cat "$run_home/$folder/one.capture.jsonl")" = "ride bytes" ] || fail "wrong download contents in $run_home/$folder"
  # The home's own Downloads folder, there all along, is passed over for the one the user named.
  [ "$folder" = Downloads ] || [ -z "$(ls -A "$run_home/Downloads")" ] || fail "a download went to $run_home/Downloads too"
  close_and_wait "$program_pid" "$id" 10
done
echo "downloads: ok"

# --- program: the real program on its page ---
program_home="$out/program-home"
mkdir -p "$program_home" "$out/captures"
cp -r "$root/data/registry" "$out/registry"
HOME="$program_home" XDG_CONFIG_HOME="$program_home/.config" MOVRA_SIMULATED_DEVICES="$root/tests/fixtures/devices" \
  start_program program "$build/src/app/movra-studio" --registry "$out/registry" --captures "$out/captures"
wait_for 30 window_found || fail "no window titled '$title' (program run): $(cat "$out/program.err")"
# The page's own background and accent colours, which neither a blank window nor an error page has.
page_colours() { shows_colour "$out/program.png" '#F6F7F9' && shows_colour "$out/program.png" '#1D4ED8'; }
wait_for 30 page_colours || fail "the service's page never showed (see $out/program.png)"
check_window "$id"
# The service's port, from the program's listening socket.
listening=$(ss -Hltnp)
port=$(grep "pid=$program_pid," <<<"$listening" | grep -o '127\.0\.0\.1:[0-9]*' | cut -d: -f2 || true)
[ -n "$port" ] || fail "the program listens on no port"
curl -sN -D "$out/events.head" -o "$out/events.body" "http://127.0.0.1:$port/api/events" &
curl_pid=$!
pids+=("$curl_pid")
streaming() { grep -q '^HTTP/1.1 200' "$out/events.head" 2>/dev/null; }
wait_for 30 streaming || fail "the extra event stream did not open"
close_and_wait "$program_pid" "$id" 5
wait_for 5 gone "$curl_pid" || fail "the extra event stream stayed open after the program ended"
echo "program: ok ($out/program.png)"

# --- error: the installed program on a broken registry ---
prefix="$out/prefix"
cmake --install "$build" --prefix "$prefix" >"$out/install.log" || fail "cmake --install failed: $(cat "$out/install.log")"
mkdir -p "$out/broken/fields"
printf 'id: [1\n' >"$out/broken/fields/power.yaml"
HOME="$program_home" XDG_CONFIG_HOME="$program_home/.config" \
  start_program error "$prefix/bin/movra-studio" --registry "$out/broken" --captures "$out/captures"
wait_for 30 window_found || fail "no window titled '$title' (error run): $(cat "$out/error.err")"
# The error page's text colour.
wait_for 30 shows_colour "$out/error.png" '#1A202C' || fail "the error page never showed (see $out/error.png)"
grep -q '^Movra Studio: The registry in .*broken does not load:$' "$out/error.err" ||
  fail "standard error lacks the start-up line: $(cat "$out/error.err")"
check_window "$id"
# Ctrl-C or a session's end closes the window as its button does, and the program ends normally.
kill -TERM "$program_pid"
wait_for 5 gone "$program_pid" || fail "the program still runs 5 s after SIGTERM"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status on SIGTERM"
echo "error: ok ($out/error.png)"

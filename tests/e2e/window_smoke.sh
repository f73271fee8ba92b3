#!/usr/bin/env bash
# Smoke test of the desktop window under Xvfb. Two runs of the program:
#   page:  the window opens titled "Movra Studio 0.2.2" at 1280x860 (minimum 900x600), shows the page
#          (whose own title it does not take), and closing it ends the program with its exit step run;
#   error: the start-up error line is on standard error and the window shows the error page.
# Screenshots are kept in $MOVRA_SMOKE_OUT (default: a new folder under /tmp, printed at the end).
#
# By default the program is the window probe (build/release/tests/window_probe) on a page served by a
# throwaway local server. To run the real program instead, set
#   WINDOW_PAGE_CMD   a command line that starts it with a working registry
#   WINDOW_ERROR_CMD  a command line that starts it with a broken registry
#   WINDOW_ERROR_LINE the start of the standard-error line expected from the second
# Everything ends within the deadline (120 s) and no process started here is left behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${MOVRA_SMOKE_IN_XVFB:-}" ]; then
  export MOVRA_SMOKE_IN_XVFB=1
  exec timeout -k 5 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

probe=${WINDOW_PROBE:-$root/build/release/tests/window_probe}
out=${MOVRA_SMOKE_OUT:-$(mktemp -d /tmp/movra-window-XXXXXX)}
mkdir -p "$out"
title='Movra Studio 0.2.2'
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the command until it succeeds, for at most $1 seconds.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

window_id() { xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_id)" ]; }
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
# Distinct colours inside the window's area: a blank or unpainted window has one or two.
colours_in_window() {
  import -window root "$1"
  convert "$1" -crop 1280x860+0+0 +repage -format %k info:
}
painted() { [ "$(colours_in_window "$1")" -gt 16 ]; }

# Closes the window as a window manager would and waits for the program (and its helpers) to end.
close_and_wait() {
  local pid=$1 id=$2 helpers
  helpers=$(pgrep -P "$pid" || true)
  python3 "$here/close_window.py" "$id"
  wait_for 10 gone "$pid" || fail "the program still runs 10 s after its window was closed"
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

# --- page ---
if [ -n "${WINDOW_PAGE_CMD:-}" ]; then
  # shellcheck disable=SC2086
  start_program page $WINDOW_PAGE_CMD
  expect_colour=""
else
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
  export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config"
  mkdir -p "$HOME/Downloads"
  printf 'older' >"$HOME/Downloads/my ride 1.capture.jsonl"
  python3 "$here/serve_site.py" "$site" >"$out/server.log" 2>&1 &
  pids+=($!)
  server_listens() { grep -q '^port [0-9]*' "$out/server.log"; }
  wait_for 10 server_listens || fail "the local server did not start"
  port=$(grep -o '^port [0-9]*' "$out/server.log" | head -1 | tr -dc 0-9)
  start_program page "$probe" --address "http://127.0.0.1:$port/"
  expect_colour="46,139,87"
fi
wait_for 30 has_window || fail "no window titled '$title' (page run): $(cat "$out/page.err")"
id=$(window_id)
if [ -n "$expect_colour" ]; then
  page_shown() { [ "$(pixel 900 600)" = "$expect_colour" ]; }
  wait_for 30 page_shown || fail "the page's colour never showed; the screen had $(pixel 900 600)"
fi
if [ -z "${WINDOW_PAGE_CMD:-}" ]; then
  landed() { [ -s "$HOME/Downloads/$1" ]; }
  wait_for 30 landed 'recording.capture.jsonl' || fail "the page-made download is missing: $(ls "$HOME/Downloads")"
  touch "$site/go-ride"
  wait_for 30 landed 'my ride 1 (2).capture.jsonl' || fail "the named download is missing: $(ls "$HOME/Downloads")"
  [ "$(cat "$HOME/Downloads/my ride 1 (2).capture.jsonl")" = "ride bytes" ] || fail "wrong download contents"
  [ "$(cat "$HOME/Downloads/recording.capture.jsonl")" = "report" ] || fail "wrong page-made download contents"
  [ "$(cat "$HOME/Downloads/my ride 1.capture.jsonl")" = "older" ] || fail "an existing file was overwritten"
  touch "$site/go-away"
  # Ten more polls of the page after it asked to leave: it is still there, and the other name was
  # never asked for.
  stayed() { [ "$(grep -c 'GET /never' "$out/server.log")" -ge 10 ]; }
  wait_for 30 stayed || fail "the page stopped after it asked to leave"
  ! grep -q 'GET /elsewhere' "$out/server.log" || fail "the window loaded an address of another host"
  [ "$(pixel 900 600)" = "$expect_colour" ] || fail "the window left its page for another host"
fi
wait_for 30 painted "$out/page.png" || fail "the window stayed blank (page run)"
[ "$(xdotool getwindowname "$id")" = "$title" ] || fail "the title changed to '$(xdotool getwindowname "$id")'"
geometry=$(xdotool getwindowgeometry "$id" | grep -o 'Geometry: .*')
[ "$geometry" = "Geometry: 1280x860" ] || fail "the window opened at $geometry"
xprop -id "$id" WM_NORMAL_HINTS | grep -q 'minimum size: 900 by 600' || fail "no minimum size of 900x600"
xprop -id "$id" _NET_WM_ICON | grep -q 'Icon (16 x 16)' || fail "the window carries no icon"
close_and_wait "$program_pid" "$id"
if [ -z "${WINDOW_PAGE_CMD:-}" ]; then
  grep -qx 'window closed' "$out/page.out" || fail "the exit step did not run"
fi
echo "page: ok ($out/page.png)"

# --- error ---
if [ -n "${WINDOW_ERROR_CMD:-}" ]; then
  # shellcheck disable=SC2086
  start_program error $WINDOW_ERROR_CMD
  error_line=${WINDOW_ERROR_LINE:-Movra Studio: The registry in }
else
  start_program error "$probe" --error $'The registry in /r does not load:\nfields/a.yaml: <bad> & "q" caf\xc3\xa9'
  error_line='Movra Studio: The registry in /r does not load:'
fi
wait_for 30 has_window || fail "no window titled '$title' (error run): $(cat "$out/error.err")"
id=$(window_id)
wait_for 30 painted "$out/error.png" || fail "the window stayed blank (error run)"
grep -qF -- "$error_line" "$out/error.err" || fail "standard error lacks '$error_line': $(cat "$out/error.err")"
close_and_wait "$program_pid" "$id"
echo "error: ok ($out/error.png)"

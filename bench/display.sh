#!/usr/bin/env bash
# The window on real display servers against trovix-search: Xvfb (X11, also what XWayland
# gives most desktops) and a headless Wayland compositor (weston). Each search is made as a
# user makes it in a freshly started window (bench/display.py: typed and Enter on X11, the
# fields filled and Search pressed through AT-SPI on Wayland; the time from Enter to the
# summary heard through AT-SPI), in turns with the same search by trovix-search timed as a
# whole process. Prints the medians, their ratio, and the longest the window's event loop
# went unanswered during the searches: its pump's own figure, and on X11 the longest round
# trip of a ping sent to the window every 5 ms.
# Usage: bench/display.sh BUILD_DIR [NAMES_TREE [CONTENT_TREE]]   (RUNS overrides 7)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# One D-Bus session with the accessibility bus for every window of the run.
if [ -z "${TROVIX_DISPLAY_SESSION:-}" ]; then
  TROVIX_DISPLAY_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
build=$(realpath "$1")
names_tree=${2:-/usr}
content_tree=${3:-/usr/include}
runs=${RUNS:-7}
warmups=1
search="$build/batch/trovix-search"
window="$build/shell/trovix"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" TZ=${TZ:-UTC}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { sort -g | tail -n 1; }

# X11: an Xvfb of its own.
for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
x_display=":$n"
# Wayland: weston on its headless back end.
weston --backend=headless-backend.so --socket=trovix-bench --idle-time=0 >"$work/weston.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  [ -e "/tmp/.X11-unix/X$n" ] && [ -e "$work/run/trovix-bench" ] && break
  sleep 0.1
done
[ -e "$work/run/trovix-bench" ] || { echo "display bench: weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }

# run_case KIND LABEL TREE FILESPEC [TEXT]
run_case() {
  local kind=$1 label=$2 tree=$3 filespec=$4 text=${5-}
  local -a batch=(env "TROVIX_DRIVE_C=$tree" "$search" -d c "$filespec")
  local -a drive=(/usr/bin/python3 "$here/display.py" "$kind" "$window" "$tree" "$filespec")
  if [ -n "$text" ]; then
    batch=(env "TROVIX_DRIVE_C=$tree" "$search" -d c --found-text -t "$text" "$filespec")
    drive+=("$text")
  fi
  local -a envs=(env -u WAYLAND_DISPLAY "DISPLAY=$x_display")
  [ "$kind" = wayland ] && envs=(env -u DISPLAY "WAYLAND_DISPLAY=trovix-bench")
  : >"$work/s"
  : >"$work/w"
  local round start end line summary=""
  for ((round = 0; round < warmups + runs; round++)); do
    start=$EPOCHREALTIME
    (cd "$tree" && "${batch[@]}" >/dev/null 2>&1) || true
    end=$EPOCHREALTIME
    line=$("${envs[@]}" "${drive[@]}")
    if ((round >= warmups)); then
      awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >>"$work/s"
      echo "$line" >>"$work/w"
      summary=${line#* * * }
    fi
  done
  local s w ping stall
  s=$(median <"$work/s")
  w=$(cut -d' ' -f1 "$work/w" | median)
  ping=$(cut -d' ' -f2 "$work/w" | grep -v '^-$' | largest || true)
  stall=$(cut -d' ' -f3 "$work/w" | grep -v '^-$' | largest || true)
  awk -v k="$kind" -v l="$label" -v s="$s" -v w="$w" -v p="${ping:--}" -v t="${stall:--}" \
    -v m="$summary" 'BEGIN {
    printf "  %-7s %-34s trovix-search %7.1f ms   window %7.1f ms   window/search %.2f   longest stall %s ms (pump), %s ms (ping)\n",
      k, l, s * 1000, w * 1000, w / s, t, p }'
  echo "          last summary heard: $summary"
}

printf 'display: the window on Xvfb and weston against trovix-search, medians of %d runs in turns\n' "$runs"
for kind in x11 wayland; do
  run_case "$kind" "names *.* over $names_tree" "$names_tree" '*.*'
  run_case "$kind" "\"struct stat\", found text, $content_tree" "$content_tree" '*.*' 'struct stat'
done

#!/usr/bin/env bash
# Accessibility benchmark: the window on Xvfb in a private D-Bus session with Qt's
# accessibility on, its whole tree walked through AT-SPI as a screen reader does, first
# while the window is idle, then while a search runs (a search text found nowhere in TREE,
# so the list stays empty; Enter starts the search again whenever it has ended, and a walk
# that outlasted its search is not counted); the median walk of each and their ratio.
# Runs itself under xvfb-run and dbus-run-session.
# Usage: bench/a11y.sh TROVIX_BINARY [TREE]   (RUNS overrides 7)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TROVIX_A11Y_SESSION:-}" ]; then
  TROVIX_A11Y_SESSION=1 exec xvfb-run -a dbus-run-session -- "$0" "$@" 2>/dev/null
fi
bin=$(realpath "$1")
tree=${2:-/usr}
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/run"
chmod 700 "$work/run"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" TROVIX_DRIVE_C="$tree"
export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
a11y() { /usr/bin/python3 "$here/../.ci/a11y.py" "$@"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cd "$tree"
"$bin" >/dev/null 2>&1 &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Trovix$' | head -n 1)
a11y start
# Each walk by a client of its own, as in the search below, so that no cache carries over.
for ((i = 0; i < runs; i++)); do a11y walk 1; done >"$work/idle"
xdotool windowfocus --sync "$wid"
xdotool type --delay 5 '*.*'
xdotool key Tab
xdotool type --delay 5 'qzxj found nowhere'
: >"$work/search"
for ((tries = 0; $(wc -l <"$work/search") < runs; tries++)); do
  if ((tries > 20 * runs)); then
    echo "a11y bench: no walk fitted inside a search; take a larger TREE" >&2
    exit 1
  fi
  if ! a11y still-working; then
    xdotool key Return
    a11y working
  fi
  walk=$(a11y walk 1)
  ! a11y still-working || echo "$walk" >>"$work/search"
done
idle=$(cut -d' ' -f1 <"$work/idle" | median)
busy=$(cut -d' ' -f1 <"$work/search" | median)
nodes=$(cut -d' ' -f2 <"$work/idle" | median)
awk -v i="$idle" -v b="$busy" -v n="$nodes" 'BEGIN {
  printf "a11y tree walk (%d nodes): idle %.0f ms, during a search %.0f ms (%.2fx)\n", n, i, b, b / i }'

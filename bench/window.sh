#!/usr/bin/env bash
# Window benchmark. 1: the same search of /usr/include (*.H, and `struct stat` with found
# text) from the window under the offscreen platform and from trovix-search, in turns;
# the window's time over trovix-search's, and the share of the window's search spent in
# its pumps (what the window adds, whatever the machine's load). 2: a search that lists
# 1,000,000 entries of a generated tree: peak resident memory per entry above the empty
# window's, the time to scroll to the end and select the last entry, and how long Stop
# takes.
# Usage: bench/window.sh BUILD_DIR [TREE]   (RUNS overrides 11; ENTRIES overrides 1000000)
set -euo pipefail
build=$(realpath "$1")
tree=${2:-/usr/include}
runs=${RUNS:-11}
entries=${ENTRIES:-1000000}
warmups=2
export QT_QPA_PLATFORM=offscreen TZ=${TZ:-UTC} QT_LOGGING_RULES='*.warning=false'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
search="$build/batch/trovix-search"
window="$build/bench/window_bench"

# run_pair LABEL FILESPEC [TEXT]: a search text comes with its found lines.
run_pair() {
  local label=$1 filespec=$2
  if [ $# -ge 3 ]; then
    printf '%s\0' env "TROVIX_DRIVE_C=$tree" "$search" -d c --found-text -t "$3" "$filespec" >"$work/0"
    printf '%s\0' env "TROVIX_DRIVE_C=$tree" "$window" search "$filespec" "$3" >"$work/1"
  else
    printf '%s\0' env "TROVIX_DRIVE_C=$tree" "$search" -d c "$filespec" >"$work/0"
    printf '%s\0' env "TROVIX_DRIVE_C=$tree" "$window" search "$filespec" >"$work/1"
  fi
  # trovix-search timed as a whole process; the window's search timed inside it, since its
  # start-up (Qt, fonts) is no part of a search.
  local -a st=() wt=() pt=()
  local round argv start
  for ((round = 0; round < warmups + runs; round++)); do
    mapfile -d '' argv <"$work/0"
    start=$EPOCHREALTIME
    (cd "$tree" && "${argv[@]}" >/dev/null 2>&1) || true
    local s_end=$EPOCHREALTIME
    mapfile -d '' argv <"$work/1"
    local out
    out=$(cd "$tree" && "${argv[@]}" 2>/dev/null)
    if ((round >= warmups)); then
      st+=("$(awk -v a="$start" -v b="$s_end" 'BEGIN { print b - a }')")
      wt+=("$(tail -n 1 <<<"$out")")
      pt+=("$(sed -n 's/^pump_percent //p' <<<"$out")")
    fi
  done
  local -a medians
  medians[0]=$(printf '%s\n' "${st[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  medians[1]=$(printf '%s\n' "${wt[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  medians[2]=$(printf '%s\n' "${pt[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  awk -v l="$label" -v s="${medians[0]}" -v w="${medians[1]}" -v p="${medians[2]}" 'BEGIN {
    printf "  %-28s trovix-search %8.1f ms   window %8.1f ms   window/search %.2f   in pumps %.1f%%\n",
      l, s * 1000, w * 1000, w / s, p }'
}

printf 'window: searches of %s, median of %d runs in turns\n' "$tree" "$runs"
run_pair '*.H' '*.H'
run_pair '*.H, "struct stat", found text' '*.H' 'struct stat'

# A tree of `entries` empty files, 1000 to a directory.
gen="$work/tree"
mkdir -p "$gen"
python3 - "$gen" "$entries" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for d in range((n + 999) // 1000):
    path = os.path.join(root, "d%04d" % d)
    os.mkdir(path)
    for f in range(min(1000, n - d * 1000)):
        os.close(os.open(os.path.join(path, "f%04d.txt" % f), os.O_CREAT | os.O_WRONLY, 0o644))
PY
printf 'window: a search listing %d entries of a generated tree\n' "$entries"
(cd "$gen" && TROVIX_DRIVE_C="$gen" "$window" memory '*.*') | sed 's/^/  /'

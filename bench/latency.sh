#!/usr/bin/env bash
# The search's threads on a drive with network-like latency: a tree mounted read-only through
# latency_fs, which waits 1 ms before every look-up, attribute request, listing and open;
# trovix-search with 16 jobs against one job, the search of names and the content search, in
# turns, with the system calls per file that the walk's thread makes itself (each a round
# trip here). The view is unmounted whatever happens.
# Usage: bench/latency.sh BUILD_DIR [TREE]   (default /usr/include)
#   RUNS       timed runs per command (default 3, after one untimed search)
#   DELAY_US   the delay per request in microseconds (default 1000)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
build=$(realpath "$1")
tree=$(realpath "${2:-/usr/include}")
bin="$build/batch/trovix-search"
fs="$build/bench/latency_fs"
runs=${RUNS:-3}
export LC_ALL=C TZ=${TZ:-UTC}
work=$(mktemp -d)
mnt=$(mktemp -d)

# The mount point is removed only once nothing is mounted on it; a busy view is detached.
cleanup() {
  if mountpoint -q "$mnt"; then
    fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -uz "$mnt" || true
  fi
  mountpoint -q "$mnt" || rmdir "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -x "$fs" ]; then
  echo "latency: $fs is not built (-DTROVIX_BENCH=ON, libfuse3-dev)" >&2
  exit 2
fi
if ! "$fs" --delay-us "${DELAY_US:-1000}" "$tree" "$mnt" 2>"$work/mount.err"; then
  echo "latency: FUSE cannot be mounted here: $(tr '\n' ' ' <"$work/mount.err")" >&2
  exit 0
fi
mountpoint -q "$mnt" || {
  echo "latency: the view of $tree did not mount" >&2
  exit 0
}
export TROVIX_DRIVE_C=$mnt
# The first search through a fresh view runs about twice as long on 16 jobs (the daemon's
# threads starting, the kernel's inodes made); one untimed search pays for that.
"$bin" --jobs 16 -d c '*.*' >/dev/null 2>&1 || true

# 16 jobs and one job in turns, RUNS rounds; the lists of the last round compared.
compare() {
  local label=$1 round j start
  shift
  local -a times=("" "")
  for ((round = 0; round < runs; round++)); do
    for j in 0 1; do
      start=$EPOCHREALTIME
      "$bin" --jobs "$((j ? 1 : 16))" -d c "$@" >"$work/$j.out" 2>/dev/null || true
      times[j]+="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }') "
    done
  done
  local same="same list"
  cmp -s "$work/0.out" "$work/1.out" || same="LISTS DIFFER"
  # The view holds what the tree holds: the same list, read from the tree itself, but for the
  # links whose absolute target leads back into the tree, which lead out of the view.
  TROVIX_DRIVE_C=$tree "$bin" --jobs 1 -d c "$@" >"$work/tree.out" 2>/dev/null || true
  local differ
  differ=$(diff "$work/tree.out" "$work/1.out" | grep -c '^[<>]') || true
  [ "$differ" -eq 0 ] || same+=", the tree's own differs by $differ lines (links leading out of the view?)"
  awk -v l="$label" -v a="$(median_of "${times[0]}")" -v b="$(median_of "${times[1]}")" \
    -v s="$same" -v n="$(($(wc -l <"$work/1.out") - 5))" 'BEGIN {
    r = a / b
    printf "  %-26s 16 jobs %9.1f ms   1 job %9.1f ms   %d entries, %s\n", l, a * 1000, b * 1000, n, s
    printf "    %-48s %7.3f   goal %5.3f  %-4s (%.1fx faster)\n", "16 jobs / 1 job", r, 0.125,
      (r <= 0.125) ? "ok" : "over", (a > 0) ? b / a : 0 }'
}

# walk_calls FILES ARGUMENT...: the walk thread's own system calls per file of the tree on 16
# jobs (strace -f): on this drive each look-up, listing or open it makes itself is a round trip
# that no other thread saves it.
walk_calls() {
  command -v strace >/dev/null || return 0
  local files=$1 walk
  shift
  mkdir "$work/calls"
  strace -ff -qq -o "$work/calls/t" "$bin" --jobs 16 -d c "$@" >/dev/null 2>&1 || true
  walk=$(grep -l '^execve(' "$work/calls"/t.* | head -n 1)
  grep -o '^[a-z_0-9]*(' "$walk" | sort | uniq -c | sort -rn | awk -v n="$files" '
    $2 ~ /^(newfstatat|statx|lstat|stat|openat|open|getdents64)\($/ {
      mine += $1; list = list sprintf(" %s %.2f", substr($2, 1, length($2) - 1), $1 / n) }
    END { printf "    %-48s %7.2f   (%s)\n", "calls to the drive on the walk thread, per file", mine / n, substr(list, 2) }'
  rm -rf "$work/calls"
}

# The whole run is one function, so that the script can be edited while it runs.
main() {
  printf 'latency: %s through latency_fs, %s us per request, median of %d runs in turns\n' \
    "$tree" "${DELAY_US:-1000}" "$runs"
  local files
  files=$(TROVIX_DRIVE_C=$tree "$bin" --jobs 1 -d c '*.*' 2>/dev/null | tail -n +6 | wc -l)
  compare "*.* (names)" '*.*'
  walk_calls "$files" '*.*'
  compare '"struct stat", *.*' -t "struct stat" '*.*'
  walk_calls "$files" -t "struct stat" '*.*'
}
main; exit

#!/usr/bin/env bash
# Read-ahead benchmark. Content search: trovix-search on its default threads against its own
# --jobs 1, ripgrep on all threads, rg --sort path, rg -j1 and grep, listing the files that hold
# "struct stat" ignoring case, warm and with the files' contents evicted before every run; and
# warm with case kept, against rg -l and rg -c on all threads.
# Name-only search: *.H over a tree and *.* over a whole drive against fd on all threads, with
# and without a stat per file. Prints median times, the ratios trovix over peer, trovix's
# speed-up over --jobs 1 and its peak resident memory.
# Usage: bench/parallel.sh TROVIX_SEARCH EVICT
#   CORPUS1  first tree (default /usr/include)
#   CORPUS2  one or more trees searched together as drives c, d, ...
#            (default /usr/share and /usr/lib/x86_64-linux-gnu)
#   DRIVE    the drive of the *.* name search (default /usr)
#   RUNS     timed runs per command (default 9 warm, 3 evicted, after one warm-up run)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bin=$(realpath "$1")
evict=$(realpath "$2")
corpus1=${CORPUS1:-/usr/include}
corpus2=${CORPUS2:-/usr/share /usr/lib/x86_64-linux-gnu}
drive=${DRIVE:-/usr}
export LC_ALL=C TZ=${TZ:-UTC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pattern="struct stat"

for tool in rg grep fdfind; do
  command -v "$tool" >/dev/null || {
    echo "parallel.sh: needs rg (ripgrep), grep and fdfind (fd-find)" >&2
    exit 2
  }
done

# Prints one table row per command: median ms and trovix (the first command) over it. The
# first argument holds the commands' labels separated by "|".
report() {
  local -a labels medians
  IFS='|' read -ra labels <<<"$1"
  shift
  mapfile -t medians < <(time_commands "$@")
  local i
  for i in "${!labels[@]}"; do
    awk -v n="${labels[$i]}" -v t="${medians[0]}" -v m="${medians[$i]}" -v first="$i" 'BEGIN {
      if (first == 0) printf "    %-22s %9.1f ms\n", n, m * 1000
      else printf "    %-22s %9.1f ms   trovix/peer %.2f\n", n, m * 1000, t / m }'
  done
}

peak_kb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

content() {
  local -a trees=("$@")
  local letters=""
  map_drives "${trees[@]}"
  printf '  %s: %d files, "%s" ignoring case\n' "${trees[*]}" \
    "$(tr -cd '\0' <"$work/files" | wc -c)" "$pattern"
  printf '%s\0' "$bin" -d "$letters" -t "$pattern" '*.*' >"$work/t"
  printf '%s\0' "$bin" --jobs 1 -d "$letters" -t "$pattern" '*.*' >"$work/t1"
  printf '%s\0' rg -uuu -li -- "$pattern" "${trees[@]}" >"$work/rg"
  printf '%s\0' rg -uuu -li --sort path -- "$pattern" "${trees[@]}" >"$work/rgs"
  printf '%s\0' rg -j1 -uuu -li -- "$pattern" "${trees[@]}" >"$work/rg1"
  printf '%s\0' grep -rli -- "$pattern" "${trees[@]}" >"$work/grep"
  local row_labels="trovix|trovix --jobs 1|rg (all threads)|rg --sort path|rg -j1|grep"
  local -a cmds=("$work/t" "$work/t1" "$work/rg" "$work/rgs" "$work/rg1" "$work/grep")

  local -a trovix
  mapfile -d '' trovix <"$work/t"
  # The read-ahead must list what one thread lists.
  "${trovix[@]}" >"$work/many.out" 2>/dev/null || true
  mapfile -d '' trovix <"$work/t1"
  "${trovix[@]}" >"$work/one.out" 2>/dev/null || true
  cmp -s <(head -n -1 "$work/many.out") <(head -n -1 "$work/one.out") ||
    echo "    warning: the list of --jobs $(nproc) differs from the list of --jobs 1" >&2

  echo "   warm:"
  warmups=1 runs=${RUNS:-9} before_each="" report "$row_labels" "${cmds[@]}"
  # The same with capitals told from small letters, against ripgrep doing the same.
  printf '%s\0' "$bin" --case -d "$letters" -t "$pattern" '*.*' >"$work/tc"
  printf '%s\0' rg -uuu -l -- "$pattern" "${trees[@]}" >"$work/rgc"
  printf '%s\0' rg -uuu -c -- "$pattern" "${trees[@]}" >"$work/rgcc"
  echo "   warm, case kept:"
  warmups=1 runs=${RUNS:-9} before_each="" report "trovix --case|rg -l (all threads)|rg -c (all threads)" \
    "$work/tc" "$work/rgc" "$work/rgcc"
  mapfile -d '' trovix <"$work/t"
  echo "    trovix peak memory: $(peak_kb "${trovix[@]}") KB"
  echo "   evicted before every run:"
  warmups=0 runs=${RUNS:-3} before_each="$evict <\"$work/files\"" report "$row_labels" "${cmds[@]}"
  unmap_drives
}

names() {
  local tree=$1 filespec=$2 glob=$3
  printf '  %s over %s: %d files\n' "$filespec" "$tree" \
    "$(TROVIX_DRIVE_C="$tree" "$bin" -d c "$filespec" 2>/dev/null | tail -n +6 | wc -l)"
  export TROVIX_DRIVE_C=$tree
  printf '%s\0' "$bin" -d c "$filespec" >"$work/n"
  printf '%s\0' fdfind -HI -t f -g "$glob" --ignore-case --changed-before 2100-01-01 "$tree" \
    >"$work/fds"
  printf '%s\0' fdfind -HI -t f -g "$glob" --ignore-case "$tree" >"$work/fd"
  warmups=2 runs=${RUNS:-9} before_each="" report "trovix|fd --changed-before|fd" "$work/n" \
    "$work/fds" "$work/fd"
  unset TROVIX_DRIVE_C
}

echo "parallel: $(nproc) online cores; medians, commands in turns"
echo "content search"
# shellcheck disable=SC2086
content $corpus1
# shellcheck disable=SC2086
content $corpus2
echo "name-only search"
names "$corpus1" '*.H' '*.h'
names "$drive" '*.*' '*'

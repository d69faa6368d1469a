#!/usr/bin/env bash
# Walk benchmark: trovix-search listing every *.H file of a tree (a stat, date, size and
# path per match) against find doing the same work and fd with and without a stat per
# match. The commands run in turns, round after round, so that a burst of load on the
# machine falls on all of them alike.
# Usage: bench/walk.sh TROVIX_SEARCH [TREE]   (default tree /usr/include; RUNS overrides 15)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bin=$(realpath "$1")
tree=${2:-/usr/include}
runs=${RUNS:-15}
warmups=3
export TZ=${TZ:-UTC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same matches first: trovix lists regular files and links to them.
files=$(TROVIX_DRIVE_C="$tree" "$bin" -d c '*.H' 2>/dev/null | tail -n +6 | wc -l)
found=$(find "$tree" -iname '*.h' -xtype f | wc -l)
[ "$files" -eq "$found" ] || echo "warning: trovix lists $files files, find $found" >&2

names=(trovix find fd-stat fd)
printf '%s\0' env "TROVIX_DRIVE_C=$tree" "$bin" -d c '*.H' >"$work/0"
printf '%s\0' find "$tree" -iname '*.h' -type f -printf '%TD %TT %s %p\n' >"$work/1"
printf '%s\0' fdfind -j1 -HI -t f -g '*.h' --ignore-case --changed-before 2100-01-01 "$tree" \
  >"$work/2"
printf '%s\0' fdfind -j1 -HI -t f -g '*.h' --ignore-case "$tree" >"$work/3"
mapfile -t medians < <(time_commands "$work/0" "$work/1" "$work/2" "$work/3")

printf 'walk: *.H over %s (%d files), median of %d runs in turns, trovix/peer\n' \
  "$tree" "$files" "$runs"
for i in "${!names[@]}"; do
  awk -v n="${names[$i]}" -v t="${medians[0]}" -v m="${medians[$i]}" 'BEGIN {
    if (n == "trovix") printf "  %-8s %8.1f ms\n", n, m * 1000
    else printf "  %-8s %8.1f ms   ratio %.2f\n", n, m * 1000, t / m }'
done

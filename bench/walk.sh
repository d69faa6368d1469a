#!/usr/bin/env bash
# Walk benchmark: trovix-search listing every *.H file of a tree (a stat, date, size and
# path per match) against find doing the same work and fd with and without a stat.
# Usage: bench/walk.sh TROVIX_SEARCH [TREE]   (default tree /usr/include)
set -euo pipefail
bin=$(realpath "$1")
tree=${2:-/usr/include}
export TZ=${TZ:-UTC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same matches first: trovix lists paths after its last tab.
TROVIX_DRIVE_C="$tree" "$bin" -d c '*.H' 2>/dev/null | tail -n +6 | wc -l >"$work/trovix.count"
find "$tree" -iname '*.h' -xtype f | wc -l >"$work/find.count"
if ! cmp -s "$work/trovix.count" "$work/find.count"; then
  echo "warning: trovix lists $(cat "$work/trovix.count") files, find $(cat "$work/find.count")" >&2
fi

hyperfine --shell=bash --warmup 3 --runs "${RUNS:-15}" --style none --export-csv "$work/walk.csv" \
  -n trovix "TROVIX_DRIVE_C='$tree' '$bin' -d c '*.H' >/dev/null 2>&1" \
  -n find "find '$tree' -iname '*.h' -type f -printf '%TD %TT %s %p\n' >/dev/null" \
  -n fd-stat "fdfind -j1 -HI -t f -g '*.h' --ignore-case --changed-before 2100-01-01 '$tree' >/dev/null" \
  -n fd "fdfind -j1 -HI -t f -g '*.h' --ignore-case '$tree' >/dev/null" >/dev/null

awk -F, -v tree="$tree" -v files="$(cat "$work/trovix.count")" '
  NR > 1 { name[NR] = $1; median[$1] = $4 * 1000 }
  END {
    printf "walk: *.H over %s (%d files), median ms and trovix/peer\n", tree, files
    for (i = 2; i <= NR; i++) {
      n = name[i]
      if (n == "trovix") printf "  %-8s %8.1f ms\n", n, median[n]
      else printf "  %-8s %8.1f ms   ratio %.2f\n", n, median[n], median["trovix"] / median[n]
    }
  }' "$work/walk.csv"

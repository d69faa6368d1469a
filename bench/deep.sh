#!/usr/bin/env bash
# Deep-tree benchmark: a chain of nested directories with one file at the bottom, found by
# trovix-search and by find. A walk should cost in proportion to the directories it visits,
# so the time per level should not grow with the depth.
# Usage: bench/deep.sh TROVIX_SEARCH   (DEPTH overrides 100000 levels, RUNS overrides 3)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bin=$(realpath "$1")
depth=${DEPTH:-100000}
runs=${RUNS:-3}
warmups=1
export TZ=${TZ:-UTC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Built by relative steps: the full path is far longer than PATH_MAX.
mkdir "$work/chain"
perl -e 'my ($dir, $depth) = @ARGV; chdir $dir or die;
  for (1 .. $depth) { mkdir "d" or die "mkdir: $!"; chdir "d" or die "chdir: $!" }
  open my $f, ">", "bottom.txt" or die; close $f' "$work/chain" "$depth"

found=$(TROVIX_DRIVE_C="$work/chain" "$bin" -d c BOTTOM.TXT 2>/dev/null | tail -n +6 | wc -l)
[ "$found" -eq 1 ] || echo "warning: trovix lists $found files, not 1" >&2

printf '%s\0' env "TROVIX_DRIVE_C=$work/chain" "$bin" -d c BOTTOM.TXT >"$work/0"
printf '%s\0' find "$work/chain" -iname bottom.txt -type f -printf '%TD %TT %s %p\n' >"$work/1"
mapfile -t medians < <(time_commands "$work/0" "$work/1")

printf 'deep: a chain of %d directories, median of %d runs in turns, trovix/peer\n' \
  "$depth" "$runs"
awk -v t="${medians[0]}" -v f="${medians[1]}" -v d="$depth" 'BEGIN {
  printf "  %-8s %8.1f ms   %.1f us per level\n", "trovix", t * 1000, t * 1e6 / d
  printf "  %-8s %8.1f ms   %.1f us per level   ratio %.2f\n", "find", f * 1000, f * 1e6 / d, t / f }'

#!/usr/bin/env bash
# Tree shapes where threads reading ahead have little to win: trovix-search at its default
# jobs against --jobs 1 on generated trees, in turns, the lists compared equal. Wide rows of
# sibling directories (one on each side of the read-ahead's bound of directories known),
# empty siblings, chains of nested directories, and one directory of a million files, with
# the peak memory of both (GNU time's %M) for the widest and the deepest.
# Usage: bench/shapes.sh TROVIX_SEARCH   (RUNS overrides 5; SHAPES picks some, e.g.
#   "chain5000 flat1000000"; TEXT, when set, adds a content search for it on every shape)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bin=$(realpath "$1")
runs=${RUNS:-5}
warmups=1
export TZ=${TZ:-UTC} LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shapes=${SHAPES:-"siblings16384 siblings16385 empty100000 chain5000 chain30000 chain100000 flat1000000"}

# Makes the tree of a shape under $work/$1; built by relative steps, since a chain's full
# path is far longer than PATH_MAX.
make_shape() {
  local shape=$1 dir="$work/$1"
  mkdir "$dir"
  case "$shape" in
    siblings*) perl -e 'my ($dir, $n) = @ARGV; chdir $dir or die;
        for my $i (1 .. $n) { mkdir "d$i" or die; open my $f, ">", "d$i/f.txt" or die; close $f }' \
      "$dir" "${shape#siblings}" ;;
    empty*) perl -e 'my ($dir, $n) = @ARGV; chdir $dir or die;
        for my $i (1 .. $n) { mkdir "d$i" or die }' "$dir" "${shape#empty}" ;;
    chain*) perl -e 'my ($dir, $n) = @ARGV; chdir $dir or die;
        for (1 .. $n) { mkdir "d" or die "mkdir: $!"; chdir "d" or die "chdir: $!" }
        open my $f, ">", "bottom.txt" or die; close $f' "$dir" "${shape#chain}" ;;
    flat*) perl -e 'my ($dir, $n) = @ARGV; chdir $dir or die;
        for my $i (1 .. $n) { open my $f, ">", "f$i.txt" or die; close $f }' \
      "$dir" "${shape#flat}" ;;
  esac
}

# The peak resident memory in MB of one search.
peak_mb() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.0f", $1 / 1024 }'
}

printf 'shapes: default jobs against --jobs 1, names (and TEXT), median of %d runs in turns\n' \
  "$runs"
printf '  %-28s %10s %10s %7s %s\n' shape default 'jobs 1' ratio lists
for shape in $shapes; do
  make_shape "$shape"
  # A tree just made is still being written back, and a listing that meets a directory block
  # under writeback waits for the disk: measured only once it is written.
  sync
  export TROVIX_DRIVE_C="$work/$shape"
  searches=("names")
  [ -n "${TEXT:-}" ] && searches+=("text")
  for search in "${searches[@]}"; do
    args=(-d c '*.*')
    [ "$search" = text ] && args+=(-t "$TEXT")
    printf '%s\0' "$bin" "${args[@]}" >"$work/many"
    printf '%s\0' "$bin" --jobs 1 "${args[@]}" >"$work/one"
    "$bin" "${args[@]}" 2>/dev/null | tail -n +6 >"$work/many.out" || true
    "$bin" --jobs 1 "${args[@]}" 2>/dev/null | tail -n +6 >"$work/one.out" || true
    same=equal
    cmp -s "$work/many.out" "$work/one.out" || same=DIFFERENT
    mapfile -t medians < <(time_commands "$work/many" "$work/one")
    awk -v s="$shape, $search" -v m="${medians[0]}" -v o="${medians[1]}" -v l="$same" 'BEGIN {
      printf "  %-28s %7.1f ms %7.1f ms %6.2fx %s\n", s, m * 1000, o * 1000, m / o, l }'
    case "$shape" in
      flat* | chain100000)
        printf '  %-28s %7s MB %7s MB\n' "  peak memory" "$(peak_mb "$bin" "${args[@]}")" \
          "$(peak_mb "$bin" --jobs 1 "${args[@]}")" ;;
    esac
  done
  rm -rf "${work:?}/$shape"
done
unset TROVIX_DRIVE_C

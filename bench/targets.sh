#!/usr/bin/env bash
# The read-ahead's targets, each a ratio against a peer measured in the same run (commands in
# turns, medians) printed with its bound and "ok" or "over": the search of names over a whole
# drive against --jobs 1, fd, find -printf and the bare listing floor, its CPU against
# --jobs 1; the content search against rg, warm and with the contents evicted; the limits
# (few descriptors, little address space, a deep chain) against one job; the window against
# trovix-search; and, counted rather than timed, the system calls per file of the search of
# names.
# Usage: bench/targets.sh BUILD_DIR [SECTION...]   sections: names content limits window
#   calls (default all; calls counts the system calls per file, with strace)
#   DRIVE     the tree of the search of names (default /usr)
#   RUNS      timed runs per command (default 9, 3 evicted, after warm-up runs)
#   TRIES     runs of each limit check (default 5)
#   DEPTH     levels of the chain (default 100000)
#   BASELINE  another build's trovix-search (e.g. of main), whose --jobs 1 the search of names
#             times beside this one's
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
build=$(realpath "$1")
shift
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(names content limits window calls)
for section in "${sections[@]}"; do
  case "$section" in
    names | content | limits | window | calls) ;;
    *)
      echo "targets.sh: unknown section $section (names, content, limits, window, calls)" >&2
      exit 2
      ;;
  esac
done
bin="$build/batch/trovix-search"
evict="$build/bench/evict"
floor="$build/bench/names_floor"
window="$build/bench/window_bench"
drive=${DRIVE:-/usr}
tries=${TRIES:-5}
depth=${DEPTH:-100000}
jobs=$(nproc)
((jobs <= 16)) || jobs=16
export LC_ALL=C TZ=${TZ:-UTC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pattern="struct stat"

for tool in rg fdfind find /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "targets.sh: needs rg (ripgrep), fdfind (fd-find), find and /usr/bin/time (time)" >&2
    exit 2
  }
done

# verdict LABEL RATIO BOUND [GOAL]: "ok" when RATIO is at most BOUND (and the goal's word too).
verdict() {
  awk -v l="$1" -v r="$2" -v b="$3" -v g="${4:-}" 'BEGIN {
    printf "    %-44s %7.2f   bound %5.2f  %-4s", l, r, b, (r <= b) ? "ok" : "over"
    if (g != "") printf "   goal %5.2f  %s", g, (r <= g) ? "ok" : "over"
    printf "\n" }'
}

# goal LABEL RATIO GOAL: a target that is a goal alone.
goal() {
  awk -v l="$1" -v r="$2" -v g="$3" 'BEGIN {
    printf "    %-44s %7.2f   goal  %5.2f  %s\n", l, r, g, (r <= g) ? "ok" : "over" }'
}

# row LABEL "WALL [CPU]": one timed command, in ms.
row() {
  local w c
  read -r w c <<<"$2"
  awk -v l="$1" -v w="$w" -v c="${c:-}" 'BEGIN {
    printf "    %-28s %9.1f ms", l, w * 1000
    if (c != "") printf "   cpu %9.1f ms", c * 1000
    printf "\n" }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0) ? a / b : 0 }'; }

# The whole output of a run as one file: standard output, then standard error with the
# search's seconds taken out of its summary.
run_output() {
  local out=$1
  shift
  "$@" >"$out" 2>"$out.err" || echo "exit $?" >>"$out.err"
  sed 's/ found in [0-9]* second(s)/ found in N second(s)/' "$out.err" >>"$out"
  rm -f "$out.err"
}

# same_output LABEL ARGUMENT...: trovix-search's output on the default jobs against --jobs 1's,
# byte for byte.
same_output() {
  local label=$1
  shift
  run_output "$work/many" "$bin" "$@"
  run_output "$work/one" "$bin" --jobs 1 "$@"
  # Once more on a difference: the tree may have changed between the two runs.
  if ! cmp -s "$work/many" "$work/one"; then
    run_output "$work/many" "$bin" "$@"
    run_output "$work/one" "$bin" --jobs 1 "$@"
  fi
  if cmp -s "$work/many" "$work/one"; then
    printf '    %-44s same as --jobs 1\n' "$label"
  else
    printf '    %-44s DIFFERS from --jobs 1 (%d lines of %d)\n' "$label" \
      "$(diff "$work/many" "$work/one" | grep -c '^[<>]')" "$(wc -l <"$work/one")"
  fi
}

names() {
  export TROVIX_DRIVE_C=$drive
  local files
  files=$("$bin" -d c '*.*' 2>/dev/null | tail -n +6 | wc -l)
  printf '%s\0' "$bin" -d c '*.*' >"$work/n"
  printf '%s\0' "$bin" --jobs 1 -d c '*.*' >"$work/n1"
  printf '%s\0' fdfind -HI -t f . "$drive" >"$work/fd"
  printf '%s\0' find "$drive" -type f -printf '%TD %TT %s %p\n' >"$work/find"
  printf '%s\0' "$floor" "$drive" >"$work/floor"
  local r=${RUNS:-9}
  printf '  names: *.* over %s (%d files), warm, median of %d runs in turns\n' "$drive" "$files" "$r"
  local -a m
  local -a cmds=("$work/n" "$work/n1" "$work/fd" "$work/find" "$work/floor")
  if [ -n "${BASELINE:-}" ]; then
    printf '%s\0' "$(realpath "$BASELINE")" --jobs 1 -d c '*.*' >"$work/base1"
    cmds+=("$work/base1")
  fi
  mapfile -t m < <(warmups=2 runs=$r before_each="" measure_commands "${cmds[@]}")
  row "trovix ($jobs jobs)" "${m[0]}"
  row "trovix --jobs 1" "${m[1]}"
  row "fd -HI -t f (all threads)" "${m[2]}"
  row "find -printf" "${m[3]}"
  row "floor ($(nproc) threads)" "${m[4]}"
  verdict "default jobs / --jobs 1" "$(ratio "${m[0]% *}" "${m[1]% *}")" 0.5
  verdict "default jobs / fd" "$(ratio "${m[0]% *}" "${m[2]% *}")" 1.0 0.4
  verdict "cpu: default jobs / --jobs 1" "$(ratio "${m[0]#* }" "${m[1]#* }")" 2.0
  verdict "--jobs 1 / find -printf" "$(ratio "${m[1]% *}" "${m[3]% *}")" 0.8
  goal "default jobs / floor" "$(ratio "${m[0]% *}" "${m[4]% *}")" 1.3
  awk -v n="$files" -v a="${m[0]#* }" -v b="${m[1]#* }" 'BEGIN {
    printf "    cpu per file: %.2f us on the default jobs, %.2f us on --jobs 1\n", a * 1e6 / n, b * 1e6 / n }'
  if [ -n "${BASELINE:-}" ]; then
    row "baseline --jobs 1" "${m[5]}"
    goal "--jobs 1 / baseline --jobs 1" "$(ratio "${m[1]% *}" "${m[5]% *}")" 1.0
  fi
  same_output "list" -d c '*.*'
  unset TROVIX_DRIVE_C
}

# content LABEL TREE...: trovix on its default jobs against rg on all threads, warm and,
# with EVICTED set, with the files' contents evicted before every run.
content() {
  local -a trees=("$@")
  local letters=""
  map_drives "${trees[@]}"
  printf '%s\0' "$bin" -d "$letters" -t "$pattern" '*.*' >"$work/t"
  printf '%s\0' rg -uuu -i -l -- "$pattern" "${trees[@]}" >"$work/rg"
  local -a m
  local r=${RUNS:-9}
  printf '  content: "%s" ignoring case in %s (%d files), warm, median of %d runs in turns\n' \
    "$pattern" "${trees[*]}" "$(tr -cd '\0' <"$work/files" | wc -c)" "$r"
  mapfile -t m < <(warmups=1 runs=$r before_each="" measure_commands "$work/t" "$work/rg")
  row "trovix ($jobs jobs)" "${m[0]}"
  row "rg -uuu -i -l (all threads)" "${m[1]}"
  verdict "trovix / rg, warm" "$(ratio "${m[0]% *}" "${m[1]% *}")" 1.0 0.7
  if [ -n "${EVICTED:-}" ]; then
    r=${RUNS:-3}
    printf '  the same with the contents evicted before every run, median of %d runs in turns\n' "$r"
    mapfile -t m < <(warmups=0 runs=$r before_each="$evict <\"$work/files\"" \
      measure_commands "$work/t" "$work/rg")
    row "trovix ($jobs jobs)" "${m[0]}"
    row "rg -uuu -i -l (all threads)" "${m[1]}"
    verdict "trovix / rg, evicted" "$(ratio "${m[0]% *}" "${m[1]% *}")" 1.0 0.7
  fi
  same_output "list" -d "$letters" -t "$pattern" '*.*'
  unmap_drives
}

# Under `ulimit -n`, 16 jobs against one job under the same limit, TRIES times.
descriptors() {
  local limit=$1 equal=0 try
  local -a search=("$bin" -d c -t "$pattern" '\INCLUDE\*.H')
  (ulimit -n "$limit" && run_output "$work/one" timeout 300 "${search[@]}" --jobs 1)
  run_output "$work/free" timeout 300 "${search[@]}" --jobs 1
  cmp -s "$work/one" "$work/free" ||
    printf '    note: one job under ulimit -n %d differs from one job without it\n' "$limit"
  for ((try = 0; try < tries; try++)); do
    (ulimit -n "$limit" && run_output "$work/many" timeout 300 "${search[@]}" --jobs 16)
    if cmp -s "$work/many" "$work/one"; then
      equal=$((equal + 1))
    elif [ ! -e "$work/first-diff.$limit" ]; then
      diff "$work/one" "$work/many" | grep '^[<>]' | head -n 3 >"$work/first-diff.$limit" || true
    fi
  done
  awk -v l="ulimit -n $limit: 16 jobs equal one job" -v e="$equal" -v n="$tries" 'BEGIN {
    printf "    %-44s %3d of %-3d  bound all    %s\n", l, e, n, (e == n) ? "ok" : "over" }'
  if [ -e "$work/first-diff.$limit" ]; then
    sed 's/^/      e.g. /' "$work/first-diff.$limit"
  fi
}

limits() {
  export TROVIX_DRIVE_C=$drive
  printf '  limits: -t "%s" \\INCLUDE\\*.H on a drive mapped to %s, %d tries each\n' \
    "$pattern" "$drive" "$tries"
  descriptors 24
  descriptors 40

  local try status worst=0 seen=""
  for ((try = 0; try < tries; try++)); do
    status=0
    # The subshell's own stderr is dropped too: it is where bash reports an abort.
    (ulimit -v 100000 && timeout 300 "$bin" --jobs 16 -d c -t "$pattern" '\INCLUDE\*.H' \
      >/dev/null 2>&1) 2>/dev/null || status=$?
    seen+=" $status"
    ((status <= worst)) || worst=$status
  done
  awk -v l="ulimit -v 100000: 16 jobs' exit status" -v w="$worst" -v s="$seen" 'BEGIN {
    printf "    %-44s %7d   bound  <128  %-4s (statuses:%s)\n", l, w, (w < 128) ? "ok" : "over", s }'
  unset TROVIX_DRIVE_C

  # Built by relative steps: the full path is far longer than PATH_MAX.
  mkdir "$work/chain"
  perl -e 'my ($dir, $depth) = @ARGV; chdir $dir or die;
    for (1 .. $depth) { mkdir "d" or die "mkdir: $!"; chdir "d" or die "chdir: $!" }
    open my $f, ">", "bottom.txt" or die; close $f' "$work/chain" "$depth"
  export TROVIX_DRIVE_C=$work/chain
  local -a searches=("*.*" "-t|$pattern|*.*") labels=("names" "content") peaks
  local i j
  for i in "${!searches[@]}"; do
    local -a args
    IFS='|' read -ra args <<<"${searches[$i]}"
    peaks=()
    for j in 1 2; do
      peaks+=("$(/usr/bin/time -f %M timeout 600 "$bin" --jobs "$j" -d c "${args[@]}" \
        2>&1 >/dev/null | tail -n 1)")
    done
    awk -v l="chain of $depth, ${labels[$i]}: peak of 2 jobs" -v one="${peaks[0]}" \
      -v two="${peaks[1]}" 'BEGIN {
      bound = 2 * one + 65536
      printf "    %-44s %7.2f   bound %5.2f  %-4s (2 jobs %.0f MB, 1 job %.0f MB, twice plus 64 MB: %.0f MB)\n",
        l, two / bound, 1, (two <= bound) ? "ok" : "over", two / 1024, one / 1024, bound / 1024 }'
  done
  unset TROVIX_DRIVE_C
  rm -rf "$work/chain"
}

# The search of names from the window (timed inside it, without Qt's start-up) against
# trovix-search (timed as a whole process), in turns.
window() {
  [ -x "$window" ] || {
    echo "  window: $window is not built" >&2
    return 0
  }
  local r=${RUNS:-9} round start s_end out
  local st="" wt="" pt=""
  for ((round = 0; round < 2 + r; round++)); do
    start=$EPOCHREALTIME
    (cd "$drive" && TROVIX_DRIVE_C=$drive "$bin" -d c '*.*' >/dev/null 2>&1) || true
    s_end=$EPOCHREALTIME
    out=$(cd "$drive" && TROVIX_DRIVE_C=$drive QT_QPA_PLATFORM=offscreen \
      QT_LOGGING_RULES='*.warning=false' "$window" search '*.*' 2>/dev/null) || true
    if ((round >= 2)); then
      st+="$(awk -v a="$start" -v b="$s_end" 'BEGIN { print b - a }') "
      wt+="$(tail -n 1 <<<"$out") "
      pt+="$(sed -n 's/^pump_percent //p' <<<"$out") "
    fi
  done
  printf '  window: *.* over %s, median of %d runs in turns\n' "$drive" "$r"
  local s w
  s=$(median_of "$st")
  w=$(median_of "$wt")
  row "trovix-search" "$s"
  row "the window's search" "$w"
  printf '    %-44s %7.1f%%\n' "of which in the window's pumps" "$(median_of "$pt")"
  verdict "window / trovix-search" "$(ratio "$w" "$s")" 1.1
}

# System calls per file of the search of names, on the walk's thread (the program's first) and
# in all threads, with the walk thread's most frequent calls; counted by strace, not timed.
calls() {
  command -v strace >/dev/null || {
    echo "  calls: needs strace" >&2
    return 0
  }
  export TROVIX_DRIVE_C=$drive
  printf '  calls: *.* over %s, system calls per file (strace -f)\n' "$drive"
  local j files walk
  for j in "$jobs" 1; do
    rm -rf "$work/calls"
    mkdir "$work/calls"
    files=$(strace -ff -qq -o "$work/calls/t" "$bin" --jobs "$j" -d c '*.*' 2>/dev/null |
      tail -n +6 | wc -l)
    walk=$(grep -l '^execve(' "$work/calls"/t.* | head -n 1)
    # Each line of a thread's file is a call, a signal ("---") or its end ("+++").
    cat "$work/calls"/t.* | grep -c '^[a-z_0-9]*(' >"$work/calls/all" || true
    grep -o '^[a-z_0-9]*(' "$walk" | sort | uniq -c | sort -rn >"$work/calls/walk" || true
    awk -v j="$j" -v n="$files" -v all="$(cat "$work/calls/all")" 'BEGIN { FS = " " }
      { walk += $1; if (NR <= 5) top = top sprintf(" %s %.2f", substr($2, 1, length($2) - 1), $1 / n) }
      END { printf "    --jobs %-2d %d files: walk thread %.2f per file (%s), all threads %.2f per file\n",
              j, n, walk / n, substr(top, 2), all / n }' "$work/calls/walk"
  done
  rm -rf "$work/calls"
  unset TROVIX_DRIVE_C
}

# The whole run is one function, so that the script can be edited while it runs.
main() {
  printf 'targets: %d online cores, default jobs %d; ratios trovix over peer, commands in turns\n' \
    "$(nproc)" "$jobs"
  for section in "${sections[@]}"; do
    case "$section" in
      names) names ;;
      content)
        content /usr/include
        EVICTED=1 content /usr/share /usr/lib/x86_64-linux-gnu
        ;;
      limits) limits ;;
      window) window ;;
      calls) calls ;;
    esac
  done
}
main; exit

#!/usr/bin/env bash
# Content-scan benchmark: trovix-search listing the files that hold a search text, against
# LC_ALL=C grep -rl, single-threaded ripgrep and ripgrep on all threads doing the same, on warm
# page cache. Prints one table of median times, the ratios trovix/grep, trovix/rg and
# trovix/rg on all threads, and trovix's bytes per second.
# Usage: bench/scan.sh TROVIX_SEARCH
#   CORPUS1   first tree (default /usr/include)
#   CORPUS2   second corpus, one or more trees searched together as drives c, d, ...
#             (default /usr/share and /usr/lib/x86_64-linux-gnu: text and binaries)
#   RUNS      timed runs per command (default 5, after 2 warm-up runs)
# The three commands of a workload run in turns, round after round, so that a burst of load
# on the machine falls on all of them alike.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bin=$(realpath "$1")
corpus1=${CORPUS1:-/usr/include}
corpus2=${CORPUS2:-/usr/share /usr/lib/x86_64-linux-gnu}
runs=${RUNS:-5}
warmups=2
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v grep >/dev/null && command -v rg >/dev/null || {
  echo "scan.sh: needs grep and rg (Debian package ripgrep)" >&2
  exit 2
}

# Workloads: name, trovix options, grep options, rg options, pattern, and the pattern grep
# checks trovix's list with: a class of the search text holds the bytes 128 apart from its
# members too (so [0-9] also admits the bytes 0xB0 to 0xB9).
workloads=(
  "literal|-t|-rli|-i|struct stat|struct stat"
  "literal --case|--case -t|-rl||struct stat|struct stat"
  "class+repeat|-t|-rliE|-i|[0-9]+x[0-9]+|"$'[0-9\xb0-\xb9]+x[0-9\xb0-\xb9]+'
  "rare literal|-t|-rli|-i|qzxjvw|qzxjvw"
)

# The files trovix scans: regular files and links to them, outside directories whose name
# begins with "." (which the walk does not enter).
files_of() {
  find "$@" -mindepth 1 \( -type d -name '.*' -prune \) -o -xtype f -print0
}

# Trovix's list as host paths in capitals: the path after the last tab, its drive mapped back.
trovix_paths() {
  tr -d '\r' | tail -n +6 | awk -F'\t' -v trees="$*" '
    BEGIN { n = split(trees, t, " "); for (i = 1; i <= n; i++) root[sprintf("%c", 66 + i)] = t[i] }
    NF > 1 { p = $NF; d = substr(p, 1, 1); rest = substr(p, 3); gsub(/\\/, "/", rest)
             print toupper(root[d] rest) }' | sort
}

printf 'scan: median of %d runs after %d warm-up runs, the commands in turns; ratios are trovix over peer\n' \
  "$runs" "$warmups"
printf '  %-14s %6s %9s %9s %9s %9s %7s %7s %7s %9s\n' workload files "trovix ms" "grep ms" \
  "rg ms" "rg -jN ms" "t/grep" "t/rg" "t/rg-jN" "MB/s"

run_corpus() {
  local -a trees=("$@") env=(env)
  local letters="" bytes count i
  local -a names=(C D E F G H)
  for i in "${!trees[@]}"; do
    env+=("TROVIX_DRIVE_${names[$i]}=${trees[$i]}")
    letters+=$(tr 'A-Z' 'a-z' <<<"${names[$i]}")
  done
  files_of "${trees[@]}" >"$work/files"
  bytes=$(xargs -0 stat -L -c %s <"$work/files" | awk '{ s += $1 } END { printf "%.0f\n", s }')
  count=$(tr -cd '\0' <"$work/files" | wc -c)
  printf '%s: %d MB in %d files (links to files counted, as trovix reads them)\n' \
    "${trees[*]}" "$((bytes / 1000000))" "$count"

  local w name topt gopt ropt pattern check
  for w in "${workloads[@]}"; do
    IFS='|' read -r name topt gopt ropt pattern check <<<"$w"
    local -a trovix=("${env[@]}" "$bin" -d "$letters") grep=(grep) rg=(rg -j1 -uuu) rgn=(rg -uuu)
    read -ra opts <<<"$topt" && trovix+=("${opts[@]}" "$pattern" '*.*')
    read -ra opts <<<"$gopt" && grep+=("${opts[@]}" -- "$pattern" "${trees[@]}")
    read -ra opts <<<"$ropt" && rg+=(${opts[@]+"${opts[@]}"} -l -- "$pattern" "${trees[@]}")
    rgn+=(${opts[@]+"${opts[@]}"} -l -- "$pattern" "${trees[@]}")

    # The same files first: trovix's list against grep run over the files trovix scans. Lines
    # are cut at 148 characters and NUL bytes read as spaces, and grep reads binary files its
    # own way, so a few may still differ.
    "${trovix[@]}" 2>/dev/null | trovix_paths "${trees[@]}" >"$work/trovix.list" || true
    read -ra opts <<<"${gopt/r/}"
    xargs -0 grep "${opts[@]}" -- "$check" <"$work/files" 2>/dev/null |
      tr '[:lower:]' '[:upper:]' | sort >"$work/grep.list" || true
    if ! cmp -s "$work/trovix.list" "$work/grep.list"; then
      printf '  warning, %s: trovix lists %d files, grep %d; %d differ, e.g.\n' "$name" \
        "$(wc -l <"$work/trovix.list")" "$(wc -l <"$work/grep.list")" \
        "$(comm -3 "$work/trovix.list" "$work/grep.list" | wc -l)"
      comm -3 "$work/trovix.list" "$work/grep.list" | tr -d '\t' | sed -n '1,3s/^/    /p'
    fi

    printf '%s\0' "${trovix[@]}" >"$work/trovix.cmd"
    printf '%s\0' "${grep[@]}" >"$work/grep.cmd"
    printf '%s\0' "${rg[@]}" >"$work/rg.cmd"
    # The same environment as trovix's, so that env(1)'s own start is timed alike.
    printf '%s\0' "${env[@]}" "${rgn[@]}" >"$work/rgn.cmd"
    mapfile -t medians < <(time_commands "$work/trovix.cmd" "$work/grep.cmd" "$work/rg.cmd" \
      "$work/rgn.cmd")
    awk -v name="$name" -v files="$(wc -l <"$work/trovix.list")" -v bytes="$bytes" \
      -v t="${medians[0]}" -v g="${medians[1]}" -v r="${medians[2]}" -v n="${medians[3]}" 'BEGIN {
        printf "  %-14s %6d %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %9.0f\n", name, files,
               t * 1000, g * 1000, r * 1000, n * 1000, t / g, t / r, t / n, bytes / t / 1e6 }'
  done
}

# shellcheck disable=SC2086
run_corpus $corpus1
# shellcheck disable=SC2086
run_corpus $corpus2

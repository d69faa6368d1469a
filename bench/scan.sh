#!/usr/bin/env bash
# Content-scan benchmark: trovix-search listing the files that hold a search text, against
# LC_ALL=C grep -rl and single-threaded ripgrep doing the same, on warm page cache. Prints one
# table of median times, the ratios trovix/grep and trovix/rg, and trovix's bytes per second.
# Usage: bench/scan.sh TROVIX_SEARCH
#   CORPUS1   first tree (default /usr/include)
#   CORPUS2   second corpus, one or more trees searched together as drives c, d, ...
#             (default /usr/share and /usr/lib/x86_64-linux-gnu: text and binaries, ~2 GB)
#   RUNS      timed runs per command (default 5, after 2 warm-up runs)
set -euo pipefail
bin=$(realpath "$1")
corpus1=${CORPUS1:-/usr/include}
corpus2=${CORPUS2:-/usr/share /usr/lib/x86_64-linux-gnu}
runs=${RUNS:-5}
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine grep rg; do
  command -v "$tool" >/dev/null || { echo "scan.sh: $tool is missing" >&2; exit 2; }
done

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

# Drive variables and letters for the trees of a corpus: c, d, ...
drive_env() {
  local letters=(C D E F G H) i=0 tree
  for tree in "$@"; do
    printf 'TROVIX_DRIVE_%s=%s ' "${letters[$i]}" "$tree"
    i=$((i + 1))
  done
}
drive_letters() {
  local letters=(c d e f g h)
  printf '%s' "${letters[@]:0:$#}"
}

# Trovix's list as host paths in capitals: the path after the last tab, its drive mapped back.
trovix_paths() {
  local -a trees=("$@")
  tr -d '\r' | tail -n +6 | awk -F'\t' -v trees="${trees[*]}" '
    BEGIN { n = split(trees, t, " "); for (i = 1; i <= n; i++) root[sprintf("%c", 66 + i)] = t[i] }
    NF > 1 { p = $NF; d = substr(p, 1, 1); rest = substr(p, 3); gsub(/\\/, "/", rest)
             print toupper(root[d] rest) }' | sort
}

printf 'scan: median of %d runs after 2 warm-up runs; ratios are trovix over peer\n' "$runs"
printf '%-44s %-14s %6s %9s %9s %9s %7s %7s %9s\n' corpus workload files "trovix" "grep" \
  "rg -j1" "t/grep" "t/rg" "trovix"
printf '%-44s %-14s %6s %9s %9s %9s %7s %7s %9s\n' "" "" "" ms ms ms "" "" "MB/s"

run_corpus() {
  local -a trees=("$@")
  local env letters bytes count label
  env=$(drive_env "${trees[@]}")
  letters=$(drive_letters "${trees[@]}")
  files_of "${trees[@]}" >"$work/files"
  bytes=$(xargs -0 stat -L -c %s <"$work/files" | awk '{ s += $1 } END { print s + 0 }')
  count=$(tr -cd '\0' <"$work/files" | wc -c)
  label="${trees[*]} ($((bytes / 1000000)) MB, $count files)"

  local w name topt gopt ropt pattern check
  for w in "${workloads[@]}"; do
    IFS='|' read -r name topt gopt ropt pattern check <<<"$w"
    # The same files first: trovix's list against grep run over the files trovix scans. Lines
    # are cut at 148 characters and NUL bytes read as spaces, so a few may still differ.
    # shellcheck disable=SC2086
    env $env "$bin" -d "$letters" $topt "$pattern" '*.*' 2>/dev/null |
      trovix_paths "${trees[@]}" >"$work/trovix.list" || true
    # shellcheck disable=SC2086
    xargs -0 grep ${gopt/r/} -- "$check" <"$work/files" 2>/dev/null |
      tr '[:lower:]' '[:upper:]' | sort >"$work/grep.list" || true
    if ! cmp -s "$work/trovix.list" "$work/grep.list"; then
      printf 'warning: %s, %s: trovix lists %d files, grep %d; %d differ, e.g.\n' \
        "${trees[*]}" "$name" "$(wc -l <"$work/trovix.list")" "$(wc -l <"$work/grep.list")" \
        "$(comm -3 "$work/trovix.list" "$work/grep.list" | wc -l)" >&2
      comm -3 "$work/trovix.list" "$work/grep.list" | sed -n '1,3s/^/  /p' >&2
    fi

    # Exit statuses are ignored: grep and rg answer 1 when nothing matched.
    hyperfine -N -i --warmup 2 --runs "$runs" --style none --export-csv "$work/times.csv" \
      -n trovix "env $env $bin -d $letters $topt '$pattern' '*.*'" \
      -n grep "grep $gopt -- '$pattern' ${trees[*]}" \
      -n rg "rg -j1 -uuu $ropt -l -- '$pattern' ${trees[*]}" >/dev/null 2>&1
    awk -F, -v label="$label" -v name="$name" -v files="$(wc -l <"$work/trovix.list")" \
      -v bytes="$bytes" '
      NR > 1 { median[$1] = $4 }
      END {
        t = median["trovix"]; g = median["grep"]; r = median["rg"]
        printf "%-44s %-14s %6d %9.1f %9.1f %9.1f %7.2f %7.2f %9.0f\n", label, name, files,
               t * 1000, g * 1000, r * 1000, t / g, t / r, bytes / t / 1e6
      }' "$work/times.csv"
    label=""
  done
}

run_corpus $corpus1
# shellcheck disable=SC2086
run_corpus $corpus2

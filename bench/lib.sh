# Shared by the benchmark scripts: timing whole commands, round after round.
# Callers set `warmups` and `runs`.

# Median wall time in seconds of each command given as a NUL-separated file of argument
# lists (one file per command), rounds interleaved.
time_commands() {
  local -a files=("$@") times
  local round i start
  for ((round = 0; round < warmups + runs; round++)); do
    for i in "${!files[@]}"; do
      local -a argv=()
      mapfile -d '' argv <"${files[$i]}"
      # A caller's `before_each` (a command line, e.g. evicting the files) runs untimed.
      if [ -n "${before_each:-}" ]; then eval "$before_each"; fi
      start=$EPOCHREALTIME
      "${argv[@]}" >/dev/null 2>&1 || true
      if ((round >= warmups)); then
        times[i]+="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }') "
      fi
    done
  done
  for i in "${!files[@]}"; do
    tr ' ' '\n' <<<"${times[$i]}" | grep . | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done
}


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

# Median wall time and median CPU time (user plus system, of the command with all its threads)
# in seconds of each command given as a NUL-separated file of argument lists, rounds
# interleaved; one line "WALL CPU" per command. Honours `before_each` as time_commands does.
measure_commands() {
  local -a files=("$@") walls=() cpus=()
  local round i out real user sys TIMEFORMAT='%3R %3U %3S'
  for ((round = 0; round < warmups + runs; round++)); do
    for i in "${!files[@]}"; do
      local -a argv=()
      mapfile -d '' argv <"${files[$i]}"
      if [ -n "${before_each:-}" ]; then eval "$before_each"; fi
      out=$({ time "${argv[@]}" >/dev/null 2>&1; } 2>&1) || true
      if ((round >= warmups)); then
        read -r real user sys <<<"${out##*$'\n'}"
        walls[i]+="$real "
        cpus[i]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') "
      fi
    done
  done
  for i in "${!files[@]}"; do
    echo "$(median_of "${walls[$i]}") $(median_of "${cpus[$i]}")"
  done
}

# map_drives TREE...: drives C, D, ... for the trees, set in this shell's environment rather
# than through env(1), whose own start would be timed with trovix's; `letters` gets their
# letters (for -d), and "$work/files" every file of the trees as trovix searches them
# (hidden directories left out), NUL-separated, for evicting them.
map_drives() {
  local -a names=(C D E F G H)
  local i=0 tree
  letters=""
  for tree in "$@"; do
    export "TROVIX_DRIVE_${names[$i]}=$tree"
    letters+=$(tr '[:upper:]' '[:lower:]' <<<"${names[$i]}")
    i=$((i + 1))
  done
  find "$@" -mindepth 1 \( -type d -name '.*' -prune \) -o -xtype f -print0 >"$work/files"
}

# Undoes map_drives.
unmap_drives() {
  unset TROVIX_DRIVE_C TROVIX_DRIVE_D TROVIX_DRIVE_E TROVIX_DRIVE_F TROVIX_DRIVE_G TROVIX_DRIVE_H
}

# The median of numbers separated by spaces.
median_of() {
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Stage timing for tools/naro.sh and tools/setup.sh (sourced, not run).
#
#   stage_begin NAME      prints "==> NAME" and notes the wall clock and CPU time
#   stage_end NAME [JOBS] prints "==> NAME took Ws (CPU Cs = user Us + system Ss, J jobs)"
#
# The CPU time is that of the stage's children (bash's `times`: user and system time of the
# processes this shell has waited for), so it counts the compilers, linkers and test
# programs of the stage; a stage running in a subshell measures that subshell's children.
# Each finished stage line is also appended to $NARO_STAGE_LOG (when set), so the runner can
# print them all again before its summary, including those of tools/setup.sh.
# Stages do not nest within one shell.

_stage_cpu() { # sets _stage_cpu_now to the children's user and system time in centiseconds: "U S"
  local f; f=$(mktemp)
  # Run here, not in a command substitution: a subshell has no children of its own yet.
  times >"$f"
  # The second line holds the children's times, e.g. "12m3.456s 0m7.890s".
  _stage_cpu_now=$(sed -n 2p "$f" | awk '{
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); printf "%d ", (p[1] * 60 + p[2]) * 100 + 0.5 }
  }')
  rm -f "$f"
}

stage_begin() { # name
  _stage_name=$1
  _stage_t0=$(date +%s%N)
  _stage_cpu; _stage_cpu0=$_stage_cpu_now
  printf '==> %s\n' "$1"
}

_stage_s() { printf '%d.%d' $(( $1 / 100 )) $(( ($1 % 100) / 10 )); } # centiseconds -> "12.3"

stage_end() { # name [jobs]
  local t1 cpu1 wall u0 s0 u1 s1 line
  t1=$(date +%s%N); _stage_cpu; cpu1=$_stage_cpu_now
  wall=$(( (t1 - _stage_t0) / 10000000 ))
  read -r u0 s0 <<<"$_stage_cpu0"; read -r u1 s1 <<<"$cpu1"
  line="$1 took $(_stage_s $wall)s (CPU $(_stage_s $(( u1 - u0 + s1 - s0 )))s = user $(_stage_s $(( u1 - u0 )))s + system $(_stage_s $(( s1 - s0 )))s${2:+, $2 jobs})"
  printf '==> %s\n' "$line"
  if [ -n "${NARO_STAGE_LOG:-}" ]; then printf '%s\n' "$line" >>"$NARO_STAGE_LOG"; fi
}

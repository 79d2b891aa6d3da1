# The simulated agents' player, sourced by tests/agents/claude and tests/agents/codex so
# that the process keeps the agent's name (ps -o comm=, pgrep -f see claude or codex).
#
# It replays the scenario file named by QV_SCENARIO, or scenarios/default-<agent>.txt.
# One step a line; blank lines and lines starting with # are skipped:
#   frame FILE    clear the screen and its history, then draw FILE (a path relative to the
#                 scenario's folder, or absolute) without a final line feed
#   print TEXT    print TEXT and a line feed
#   clear         clear the screen and its history
#   sleep S       stay quiet for S seconds
#   burn S        use the CPU for S seconds ("forever" for good)
#   wait          stay quiet until killed
#   exit N        end with status N
#   hook EVENT [MEMBERS]  run the project's Claude Code hooks for EVENT (see hooks.sh);
#                 MEMBERS are extra members of the JSON payload, e.g. "error":"rate_limit"
#   await FILE    stay quiet until FILE (absolute, or relative to the scenario's folder) exists
# At the end of the scenario the agent waits, as an idle agent does.
#
# QV_PRINT_SCENARIO, when set, is played instead when the first argument is -p.
#
# With QV_ARGV_DIR set, the agent first records the arguments it was started with in
# $QV_ARGV_DIR/argv-<QUORVANE_SESSION>, each followed by a NUL byte, and the folder it was
# started in as $QV_ARGV_DIR/cwd-<QUORVANE_SESSION> (each written whole, then renamed, so
# a reader never sees a part; the folder before the arguments).

agent=$(basename "$0")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scenario=${QV_SCENARIO:-$here/scenarios/default-$agent.txt}
# Print mode (`claude -p ...`, the verdict call) may play a scenario of its own.
[ "${1:-}" = -p ] && [ -n "${QV_PRINT_SCENARIO:-}" ] && scenario=$QV_PRINT_SCENARIO
base=$(cd "$(dirname "$scenario")" && pwd)

if [ -n "${QV_ARGV_DIR:-}" ]; then
  argv_file=$QV_ARGV_DIR/argv-${QUORVANE_SESSION:-$$}
  cwd_file=$QV_ARGV_DIR/cwd-${QUORVANE_SESSION:-$$}
  printf '%s' "$PWD" >"$cwd_file.$$" && mv -f "$cwd_file.$$" "$cwd_file"
  { [ $# -eq 0 ] || printf '%s\0' "$@"; } >"$argv_file.$$" && mv -f "$argv_file.$$" "$argv_file"
fi

clear_all() { printf '\033[H\033[2J\033[3J'; }

burn() {
  if [ "$1" = forever ]; then
    while :; do :; done
  fi
  local end=$((SECONDS + $1))
  while ((SECONDS < end)); do :; done
}

while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in '' | '#'*) continue ;; esac
  step=${line%% *}
  arg=${line#"$step"}
  arg=${arg# }
  case "$step" in
    frame)
      case "$arg" in /*) file=$arg ;; *) file=$base/$arg ;; esac
      clear_all
      printf '%s' "$(<"$file")"
      ;;
    print) printf '%s\n' "$arg" ;;
    clear) clear_all ;;
    sleep) sleep "$arg" ;;
    burn) burn "$arg" ;;
    wait) while :; do sleep 3600; done ;;
    exit) exit "$arg" ;;
    hook)
      [ -n "${hooks_loaded:-}" ] || { source "$here/hooks.sh" && hooks_loaded=1; }
      run_hook "${arg%% *}" "$(case "$arg" in *' '*) printf '%s' "${arg#* }" ;; esac)" ;;
    await)
      case "$arg" in /*) file=$arg ;; *) file=$base/$arg ;; esac
      while [ ! -e "$file" ]; do sleep 0.05; done
      ;;
    *) printf 'sim-agent: unknown step %s\n' "$step" >&2 ;;
  esac
done <"$scenario"
while :; do sleep 3600; done

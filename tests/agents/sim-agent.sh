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
# At the end of the scenario the agent waits, as an idle agent does.

agent=$(basename "$0")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scenario=${QV_SCENARIO:-$here/scenarios/default-$agent.txt}
base=$(cd "$(dirname "$scenario")" && pwd)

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
    *) printf 'sim-agent: unknown step %s\n' "$step" >&2 ;;
  esac
done <"$scenario"
while :; do sleep 3600; done

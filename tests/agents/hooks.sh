# The agents' hooks as the simulated claude and codex run them, sourced by sim-agent.sh: the
# commands that the project's .claude/settings.json registers for an event are run by bash
# in the project folder, one after another, each with the event's JSON payload on standard
# input and CLAUDE_PROJECT_DIR set; their output is dropped. A group's matcher, when it has
# one (other than "" or "*"), must equal the event's notification_type, source or reason.
# Codex, like the real one, runs only the hooks file of its own home ($CODEX_HOME, else
# ~/.codex: hooks.json, the same form), and only once its config.toml turns hooks on
# ("hooks = true" under [features]); a project's .codex/hooks.json it never reads.

sim_session_id="sim-$$-$RANDOM"

# run_hook EVENT [MEMBERS]: MEMBERS are extra JSON object members, e.g. "error":"rate_limit".
run_hook() {
  local event=$1 members=$2 settings=$PWD/.claude/settings.json
  if [ "$agent" = codex ]; then
    local home=${CODEX_HOME:-$HOME/.codex}
    grep -Eq '^[[:space:]]*hooks[[:space:]]*=[[:space:]]*true' "$home/config.toml" 2>/dev/null || return 0
    settings=$home/hooks.json
  fi
  [ -f "$settings" ] || return 0
  local payload="{\"session_id\":\"$sim_session_id\",\"transcript_path\":\"$HOME/.claude/projects/sim/$sim_session_id.jsonl\",\"cwd\":\"$PWD\",\"permission_mode\":\"default\",\"hook_event_name\":\"$event\"${members:+,$members}}"
  local cmd
  jq -r --arg e "$event" --argjson p "$payload" '
      ($p.notification_type // $p.source // $p.reason // "") as $m
      | .hooks[$e][]?
      | select((.matcher // "") as $x | $x == "" or $x == "*" or $x == $m)
      | .hooks[]? | select(.type == "command") | .command' "$settings" 2>/dev/null |
    while IFS= read -r cmd; do
      printf '%s' "$payload" | CLAUDE_PROJECT_DIR=$PWD timeout 60 bash -c "$cmd" >/dev/null 2>&1
    done
}

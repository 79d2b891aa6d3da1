// Codex runs a hook only once its trust is recorded: in $CODEX_HOME/config.toml, a table
// [hooks.state."<hooks file>:<event>:<group>:<handler>"] holds trusted_hash =
// "sha256:<hex>", the digest of the hook as Codex reads it. A hook that changes no longer
// matches and stops running until it is trusted again. This unit computes that digest for
// session-hook's entries and records their trust (and the hooks feature) in the file,
// editing it line by line so that every other line, comment and layout stays as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json.h"

// CODEX_HOME, else ~/.codex.
std::string codexHomeDir();
// The event as Codex names it in a trust key: SessionStart gives session_start.
std::string codexEventKey(std::string_view event);
// "sha256:<hex>" of the handler `handler` of the matcher group `group` under `eventKey`,
// as Codex computes it: the compact JSON, keys sorted, of {"event_name", "hooks": [the
// handler with async (default false), command, timeout (default 600), type and
// statusMessage], "matcher"}, spelled as Codex's JSON writer spells it. "" when the handler
// is no command hook.
std::string codexHookTrustHash(std::string_view eventKey, const Json& group, const Json& handler);

struct CodexTrust {
  std::string key;   // <hooks file>:<event>:<group>:<handler>
  std::string hash;  // sha256:<hex>
};
struct CodexConfigEdit {
  std::string text;           // the new content (the old one when nothing changed or refused)
  bool changed = false;
  bool hooksDisabled = false;  // the file says hooks = false under [features]: left as the user set it
  std::string problem;        // why nothing was recorded, when a form was met that a line edit cannot keep valid
};
// Records `trust` in the config text: each key's table gets trusted_hash = the hash (a
// table that exists is updated in place, a missing one appended), and [features] gets
// hooks = true unless it says something of hooks already. A file that spells these tables
// another way (inline tables, dotted keys, other quoting of a key) is left unchanged,
// with the reason in `problem`: a second definition would make it invalid for Codex.
CodexConfigEdit recordCodexHookTrust(std::string_view config, const std::vector<CodexTrust>& trust);

#include "hook_settings.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "fs.h"
#include "text.h"

std::string shellWord(const std::string& path) {
  bool plain = !path.empty();
  for (unsigned char c : path) {
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+')) plain = false;
  }
  if (plain) return path;
  return singleQuote(path);
}

std::string normalizeHookCommand(const std::string& command) {
  std::vector<std::string> words = fields(command);
  std::string exe = executablePath();
  if (words.empty() || exe.empty()) return command;
  words[0] = shellWord(exe);
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool timeoutMatches(const Json& t, int64_t wanted) {
  if (auto n = jsonInt64(t)) return *n == wanted;
  if (t.is_number_float()) return std::trunc(t.get<double>()) == double(wanted);
  return false;
}

Json hookGroup(const std::string& command, int64_t timeout) {
  return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
}

HookEdit ensureHookEntry(Json& hooks, const char* event, const std::string& command, int64_t timeout,
                         bool (*isOurs)(const std::string& have, const std::string& wanted)) {
  Json list = hooks.contains(event) && hooks[event].is_array() ? hooks[event] : Json::array();
  HookEdit edit;
  for (auto& group : list) {
    if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
    for (auto& hook : group["hooks"]) {
      if (!hook.is_object() || !hook.contains("command") || !hook["command"].is_string()) continue;
      if (!isOurs(hook["command"].get<std::string>(), command)) continue;
      edit.found = true;
      if (hook["command"] != command) {
        hook["command"] = command;
        edit.updated = true;
      }
      if (!hook.contains("timeout") || !timeoutMatches(hook["timeout"], timeout)) {
        hook["timeout"] = timeout;
        edit.updated = true;
      }
      break;
    }
    if (edit.found) break;
  }
  if (edit.found && !edit.updated) return edit;
  if (!edit.found) list.push_back(hookGroup(command, timeout));
  hooks[event] = std::move(list);
  return edit;
}

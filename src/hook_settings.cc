/*
 * Builds the JSON groups that register this executable as a hook and merges them into a settings
 * value held in memory. ensureHookEntry drives the merge: it walks the groups of one event, lets
 * isOwnHookCommand claim an entry and timeoutMatches decide whether its time-out may stay, and
 * takes a new group from hookGroup when nothing is claimed. The command text it compares and
 * stores comes from the caller; normalizeHookCommand can produce it.
 */
#include "hook_settings.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "fs.h"
#include "text.h"

// An empty path starts as not plain, so it is quoted rather than returned as no word at all.
std::string shellWord(const std::string& path) {
  bool plain = !path.empty();
  for (unsigned char c : path) {
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+')) plain = false;
  }
  if (plain) return path;
  return singleQuote(path);
}

// An empty command or an unknown executable path returns the text unchanged. Otherwise only the
// first word is replaced, and the words are rejoined with single spaces.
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

// With 10 wanted, 10 and 10.9 match, while 11 and the text "10" do not.
bool timeoutMatches(const Json& t, int64_t wanted) {
  if (auto n = jsonInt64(t)) return *n == wanted;
  if (t.is_number_float()) return std::trunc(t.get<double>()) == double(wanted);
  return false;
}

Json hookGroup(const std::string& command, int64_t timeout) {
  return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
}

namespace {

// The first `count` words of a command line as the shell splits them (quotes and
// backslashes undone); expansions are left as written.
std::vector<std::string> leadingShellWords(std::string_view line, size_t count) {
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < count) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) i++;
    if (i >= line.size()) break;
    std::string word;
    // Quoted and bare pieces that touch form one word: '/opt/my app'/quorvane yields /opt/my
    // app/quorvane. An unclosed quote runs to the end of the line.
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
      char c = line[i++];
      if (c == '\'') {
        while (i < line.size() && line[i] != '\'') word += line[i++];
        if (i < line.size()) i++;
      } else if (c == '"') {
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) i++;
          word += line[i++];
        }
        if (i < line.size()) i++;
      } else if (c == '\\' && i < line.size()) {
        word += line[i++];
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

bool isOwnHookCommand(const std::string& have, const std::string& wanted, std::string_view subcommand) {
  if (have == wanted) return true;
  // Another install of this executable: its program word names a file called quorvane...,
  // and the next word is the hook's sub-command. A user's own script that merely mentions
  // both words is not ours.
  std::vector<std::string> words = leadingShellWords(have, 2);
  return words.size() == 2 && baseName(words[0]).starts_with("quorvane") && words[1] == subcommand;
}

HookEdit ensureHookEntry(Json& hooks, const char* event, const std::string& command, int64_t timeout,
                         std::string_view subcommand) {
  // The edits go into a copy, stored back only after a change; an event value that is not a list
  // is replaced by a new list.
  Json list = hooks.contains(event) && hooks[event].is_array() ? hooks[event] : Json::array();
  HookEdit edit;
  for (auto& group : list) {
    if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
    for (auto& hook : group["hooks"]) {
      if (!hook.is_object() || !hook.contains("command") || !hook["command"].is_string()) continue;
      if (!isOwnHookCommand(hook["command"].get<std::string>(), command, subcommand)) continue;
      edit.found = true;
      if (hook["command"] != command) {
        hook["command"] = command;
        edit.updated = true;
      }
      if (!hook.contains("timeout") || !timeoutMatches(hook["timeout"], timeout)) {
        hook["timeout"] = timeout;
        edit.updated = true;
      }
      // Only the first claimed entry is brought up to date; later ones stay as they are.
      break;
    }
    if (edit.found) break;
  }
  if (edit.found && !edit.updated) return edit;
  if (!edit.found) list.push_back(hookGroup(command, timeout));
  hooks[event] = std::move(list);
  return edit;
}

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
  return "'" + replaceAll(path, "'", "'\\''") + "'";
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

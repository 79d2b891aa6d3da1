// orchestrator-helper sprint-status and the sprint status lookups: the file is read as
// plain text with line-anchored patterns, never parsed as YAML.
#include <re2/re2.h>

#include <string.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "sprint.h"
#include "text.h"

namespace {

constexpr const char kNotFoundReason[] = "sprint-status.yaml not found";

// The first match of `re` in `text`, as whole match and groups. Every match of the
// patterns here holds `literal` right after its leading white space, so the search can
// start on the line where `literal` first occurs: an earlier start would need white
// space where the literal stands. A text without the literal has no match at all.
bool firstMatch(std::string_view text, std::string_view literal, const RE2& re, re2::StringPiece* match, int n) {
  size_t from = 0;
  if (!literal.empty() && std::string_view(" \t\n\f\r").find(literal.front()) == std::string_view::npos) {
    const void* hit = memmem(text.data(), text.size(), literal.data(), literal.size());
    if (!hit) return false;
    size_t at = size_t(static_cast<const char*>(hit) - text.data());
    size_t nl = text.rfind('\n', at);
    from = nl == std::string_view::npos ? 0 : nl + 1;
  }
  // The whole text stays the context, so "^" still sees the line feed before `from`.
  return re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, match, n);
}

std::string trimmedPiece(re2::StringPiece p) { return std::string(trimSpace(std::string_view(p.data(), p.size()))); }

std::optional<std::string> readStatusFile(const std::string& statusFile) {
  if (!fileExists(statusFile)) return std::nullopt;
  auto text = readFile(statusFile);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The epic-story prefix a lookup falls back to: points become hyphens (3.2 gives 3-2),
// a key gives its first two pieces (3-2-login gives 3-2), anything else stays.
std::string fallbackPrefix(std::string_view key) {
  if (key.find('.') != std::string_view::npos) return replaceAll(key, ".", "-");
  if (auto p = leadingEpicStory(key, '-'); p && p->size() < key.size() && key[p->size()] == '-') {
    return std::string(*p);
  }
  return std::string(key);
}

}  // namespace

std::optional<std::string_view> leadingEpicStory(std::string_view s, char sep) {
  auto digits = [&](size_t pos) {
    size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') end++;
    return end - pos;
  };
  size_t epic = digits(0);
  if (epic == 0 || epic >= s.size() || s[epic] != sep) return std::nullopt;
  size_t story = digits(epic + 1);
  if (story == 0) return std::nullopt;
  return s.substr(0, epic + 1 + story);
}

std::string sprintStatusFile(const std::string& projectRoot) {
  std::string preferred = joinPath({projectRoot, "_kwel-output", "implementation-artifacts", "sprint-status.yaml"});
  if (fileExists(preferred)) return preferred;
  std::string legacy = joinPath({projectRoot, "_kwel-output", "sprint-status.yaml"});
  if (fileExists(legacy)) return legacy;
  return preferred;
}

SprintStatus sprintStatusGet(const std::string& statusFile, std::string_view storyKey) {
  auto text = readStatusFile(statusFile);
  if (!text) return {false, "", "unknown", false, kNotFoundReason};
  return sprintStatusInText(*text, storyKey);
}

SprintStatus sprintStatusInText(std::string_view text, std::string_view storyKey) {
  const RE2::Options opts = bytePatternOptions();
  std::string key(storyKey);

  re2::StringPiece m[3];
  RE2 exact("(?m)^\\s*" + RE2::QuoteMeta(key) + ":\\s*(\\S+)", opts);
  if (firstMatch(text, key, exact, m, 2)) {
    std::string word = trimmedPiece(m[1]);
    bool done = word == "done";
    return {true, key, std::move(word), done, ""};
  }

  std::string prefix = fallbackPrefix(storyKey);
  if (auto p = leadingEpicStory(prefix, '-'); p && p->size() == prefix.size()) {
    RE2 byPrefix("(?m)^\\s*(" + RE2::QuoteMeta(prefix) + "-[^\\s:]+)\\s*:\\s*(\\S+)", opts);
    if (firstMatch(text, prefix + "-", byPrefix, m, 3)) {
      std::string word = trimmedPiece(m[2]);
      bool done = word == "done";
      return {true, std::string(m[1].data(), m[1].size()), std::move(word), done, ""};
    }
  }
  return {false, key, "not_found", false, ""};
}

namespace {

// A key the one-pass lookup can find by the text before a line's first colon: the
// pattern ^\s*KEY: then needs nothing but that (no colon or line feed inside the key, no
// white space in front).
bool plainKey(std::string_view key) {
  return key.find_first_of(":\n") == std::string_view::npos && (key.empty() || !isPatternSpace(key.front()));
}

// The word the patterns' ":\s*(\S+)" captures after the colon at `colon`: the first run of
// bytes that are no white space, on this line or a later one; nothing when none follows.
std::optional<std::string_view> wordAfter(std::string_view text, size_t colon) {
  size_t b = colon + 1;
  while (b < text.size() && isPatternSpace(text[b])) b++;
  if (b >= text.size()) return std::nullopt;
  size_t e = b;
  while (e < text.size() && !isPatternSpace(text[e])) e++;
  return text.substr(b, e - b);
}

// A cheap first test before a hash-map lookup, for a pass that sees every line of a file
// of many megabytes: a bit per (first eight bytes, length), set for every wanted text.
struct NameFilter {
  std::bitset<4096> bits;
  static size_t slot(std::string_view s) {
    uint64_t w = 0;
    std::memcpy(&w, s.data(), std::min<size_t>(s.size(), 8));
    return size_t(((w ^ s.size()) * 0x9E3779B97F4A7C15ull) >> 52);
  }
  void add(std::string_view s) { bits.set(slot(s)); }
  bool mayHold(std::string_view s) const { return bits.test(slot(s)); }
};

}  // namespace

std::vector<SprintStatus> sprintStatusGetAll(std::string_view text, const std::vector<std::string>& keys) {
  struct Hit {
    bool seen = false;   // a line named it (the first such line decides, for exact keys)
    bool found = false;  // and the pattern matched there
    std::string key, status;
  };
  // Exact keys and the epic-story prefixes they fall back to, each found at its first line.
  std::unordered_map<std::string_view, Hit> exact, byPrefix;
  std::vector<std::string> prefixes(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    if (plainKey(keys[i])) exact.try_emplace(keys[i]);
    std::string p = fallbackPrefix(keys[i]);
    if (auto lead = leadingEpicStory(p, '-'); lead && lead->size() == p.size()) prefixes[i] = std::move(p);
  }
  for (const auto& p : prefixes) {
    if (!p.empty()) byPrefix.try_emplace(p);
  }
  NameFilter exactNames, prefixNames;
  for (const auto& [k, hit] : exact) exactNames.add(k);
  for (const auto& [p, hit] : byPrefix) prefixNames.add(p);
  size_t exactLeft = exact.size();

  // A line's entry begins after its leading white space; a key line at line A may follow
  // lines of white space only, which changes nothing about which entry comes first.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t c = pos;
    while (c < end && isPatternSpace(text[c])) c++;
    std::string_view content = text.substr(c, end - c);
    pos = end + 1;
    if (content.empty()) continue;
    size_t colon = content.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = content.substr(0, colon);
      if (auto it = exactNames.mayHold(name) ? exact.find(name) : exact.end(); it != exact.end() && !it->second.seen) {
        // The first line that names the key decides; nothing after its colon but white
        // space means no later line can name it either.
        if (auto w = wordAfter(text, c + colon)) it->second = {true, true, std::string(it->first), std::string(trimSpace(*w))};
        it->second.seen = true;
        // Every key answered by its own entry: the rest of the file cannot change a thing.
        if (--exactLeft == 0 && keys.size() == exact.size() &&
            std::all_of(exact.begin(), exact.end(), [](const auto& e) { return e.second.found; })) {
          break;
        }
      }
    }
    if (byPrefix.empty()) continue;
    // The prefix form: the run of bytes up to white space or a colon, "E-S-" and more,
    // then (after white space, perhaps on later lines) a colon and a word.
    size_t run = 0;
    while (run < content.size() && content[run] != ':' && !isPatternSpace(content[run])) run++;
    std::string_view name = content.substr(0, run);
    auto lead = leadingEpicStory(name, '-');
    if (!lead || name.size() < lead->size() + 2 || name[lead->size()] != '-' || !prefixNames.mayHold(*lead)) continue;
    auto it = byPrefix.find(*lead);
    if (it == byPrefix.end() || it->second.found) continue;
    size_t after = c + run;
    while (after < text.size() && isPatternSpace(text[after])) after++;
    if (after >= text.size() || text[after] != ':') continue;
    if (auto w = wordAfter(text, after)) it->second = {true, true, std::string(name), std::string(trimSpace(*w))};
  }

  std::vector<SprintStatus> out;
  out.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    const std::string& key = keys[i];
    if (!plainKey(key)) {
      out.push_back(sprintStatusInText(text, key));
      continue;
    }
    const Hit& e = exact[key];
    if (e.found) {
      out.push_back({true, key, e.status, e.status == "done", ""});
      continue;
    }
    if (!prefixes[i].empty()) {
      const Hit& p = byPrefix[prefixes[i]];
      if (p.found) {
        out.push_back({true, p.key, p.status, p.status == "done", ""});
        continue;
      }
    }
    out.push_back({false, key, "not_found", false, ""});
  }
  return out;
}

std::string sprintStatusKeyFor(const std::string& statusFile, std::string_view prefix) {
  auto text = readStatusFile(statusFile);
  if (!text) return "";
  std::string literal = std::string(prefix) + "-";
  RE2 re("(?m)^\\s*(" + RE2::QuoteMeta(prefix) + "-[^:\\s]+)\\s*:", bytePatternOptions());
  re2::StringPiece m[2];
  if (!firstMatch(*text, literal, re, m, 2)) return "";
  return trimmedPiece(m[1]);
}

EpicStories sprintStatusEpic(const std::string& statusFile, std::string_view epic) {
  EpicStories out;
  auto text = readStatusFile(statusFile);
  if (!text) return out;
  out.fileRead = true;
  std::string byPoint = std::string(epic) + ".";
  std::string byHyphen = std::string(epic) + "-";
  std::unordered_set<std::string_view> seen;
  LineCursor lines{*text};
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with(byPoint) && !line.starts_with(byHyphen)) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trimSpace(line.substr(0, colon));
    if (!seen.insert(key).second) continue;  // the first occurrence decides
    out.stories.emplace_back(key);
    std::vector<std::string> words = fields(line.substr(colon + 1));
    if (!words.empty() && words.front() == "done") out.doneCount++;
  }
  return out;
}

// No action, or an unknown one. The line without an action names get and exists alone,
// which is how callers have always read it; an unknown action gets the full usage line.
int orchestratorSprintStatus(const Words& args) {
  if (args.empty()) {
    writeErr("Usage: orchestrator-helper sprint-status <get|exists> [args]\n");
    return 1;
  }
  return writeUsageLine({"orchestrator-helper", "sprint-status"});
}

int orchestratorSprintStatusGet(const Words& args) {
  if (args.empty()) return writeUsageLine({"orchestrator-helper", "sprint-status", "get"});
  const std::string& key = args[0];
  SprintStatus st = sprintStatusGet(sprintStatusFile(getProjectRoot()), key);
  if (st.found) {
    writeOut(format("{\"found\":true,\"story\":%j,\"status\":%j,\"done\":%t}\n", {key, st.status, st.done}));
  } else if (!st.reason.empty()) {
    writeOut(format("{\"found\":false,\"status\":%j,\"reason\":%j}\n", {st.status, st.reason}));
  } else {
    writeOut(format("{\"found\":false,\"story\":%j,\"status\":%j}\n", {key, st.status}));
  }
  return 0;
}

int orchestratorSprintStatusExists(const Words&) {
  writeOut(fileExists(sprintStatusFile(getProjectRoot())) ? "true\n" : "false\n");
  return 0;
}

int orchestratorSprintStatusCheckEpic(const Words& args) {
  if (args.empty()) return writeUsageLine({"orchestrator-helper", "sprint-status", "check-epic"});
  const std::string& epic = args[0];
  EpicStories es = sprintStatusEpic(sprintStatusFile(getProjectRoot()), epic);
  Json out{{"epic", epic}, {"allStoriesDone", false}, {"ok", false}, {"count", 0}};
  if (!es.fileRead) {
    out["reason"] = kNotFoundReason;
  } else if (es.stories.empty()) {
    out["reason"] = "no_stories_found";
  } else {
    int64_t total = int64_t(es.stories.size());
    out["ok"] = true;
    out["allStoriesDone"] = total == es.doneCount;
    out["total"] = total;
    out["done"] = es.doneCount;
    out["count"] = total;
    out["stories"] = es.stories;
  }
  writeJSON(out);
  return 0;
}

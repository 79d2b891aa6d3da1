// orchestrator-helper state-*: finding state documents in a folder, reading their headline
// values, and rewriting single key lines; plus the story-range and action-log readers.
#include <deque>

#include "commands.h"
#include "format.h"
#include "frontmatter.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "state.h"
#include "text.h"

namespace {

}  // namespace

// Walks the lines as a small state machine: `blockList` is set while "- item" lines belong to the
// key. An inline list replaces what was gathered before it, while a key with no inline list opens
// the block form, so "storyRange:", "- 1.1", "- 1.2" gives two ids. The key is matched on the
// trimmed line, so it may be indented.
std::vector<std::string> storyRangeFromBlock(std::string_view block) {
  constexpr std::string_view kKey = "storyRange:";
  std::vector<std::string> range;
  bool blockList = false;
  LineCursor lines{block};
  std::string_view line;
  while (lines.next(line)) {
    std::string_view t = trimSpace(line);
    if (t.starts_with(kKey)) {
      if (auto list = parseStringListLiteral(t.substr(kKey.size()))) {
        range = std::move(*list);
        blockList = false;
      } else {
        if (t.ends_with("[]")) range.clear();
        blockList = true;
      }
    } else if (blockList && line == "---") {
      // The front matter's closing line, met by the whole-text scan: never a story.
      blockList = false;
    } else if (blockList && t.starts_with('-')) {
      // Drops only the hyphen and leaves the rest to `unquoteScalar`; an item that comes out empty
      // is skipped, so no story has an empty id.
      std::string id = unquoteScalar(t.substr(1));
      if (!id.empty()) range.push_back(std::move(id));
    } else if (blockList && startsWithBareKey(line)) {
      blockList = false;
    }
  }
  return range;
}

namespace {

// Both values stay empty when the document could not be read, so an unreadable file is still
// listed under its path.
struct DocHeadline {
  std::string path, status, lastUpdated;
};

// The state documents of a folder in byte order of name, each read once; nothing when the
// folder does not exist.
std::optional<std::vector<DocHeadline>> listStateDocs(const Args& args) {
  // Nothing here means a missing argument or folder; an existing folder without matches gives an
  // empty vector instead, and the callers report the two differently.
  if (args.empty() || !dirExists(args[0])) return std::nullopt;
  std::string folder = cleanPath(args[0]);
  std::vector<DocHeadline> docs;
  for (const auto& name : listMatching(folder, "orchestration-*.md")) {
    DocHeadline d;
    d.path = joinPath({folder, name});
    if (auto text = readFile(d.path)) {
      d.status = frontmatterValue(*text, "status");
      d.lastUpdated = frontmatterValue(*text, "lastUpdated");
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

// The newest document by lastUpdated among those `keep` accepts; ties keep the earlier name,
// and a best without a time gives way to any later one.
template <typename Keep>
const DocHeadline* newest(const std::vector<DocHeadline>& docs, Keep keep) {
  // The result points into `docs`, so it is valid only while that vector lives unchanged.
  const DocHeadline* best = nullptr;
  for (const auto& d : docs) {
    if (!keep(d)) continue;
    // Times are compared as text, byte by byte, which is time order only while all documents write
    // them in one fixed-width form: "2024-01-10" beats "2024-01-09", but "9:00" would beat
    // "10:00". When no document has a time, the last name wins.
    if (!best || best->lastUpdated.empty() || d.lastUpdated > best->lastUpdated) best = &d;
  }
  return best;
}

}  // namespace

// True when a colon comes before any white space and is not the first byte: "status: x" passes,
// while " status: x", "- 1.2" and ":x" do not.
bool startsWithBareKey(std::string_view line) {
  for (size_t i = 0; i < line.size(); i++) {
    if (isPatternSpace(line[i])) return false;
    if (line[i] == ':' && i > 0) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> storyRangeFromText(std::string_view text) {
  // The front matter goes first so that its range wins over a "storyRange:" in the body. An empty
  // range counts as not found and moves on to the whole text, so a returned vector is never empty.
  for (std::string_view block : {frontmatterView(text), text}) {
    if (trimSpace(block).empty()) continue;
    auto range = storyRangeFromBlock(block);
    if (!range.empty()) return range;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> readStoryRangeFromState(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  return storyRangeFromText(*text);
}

std::string lastActionFromText(std::string_view text) {
  LineCursor lines{text};
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with("## Action Log")) continue;
    // Steps over the line below the heading, whatever it holds, and takes the second one; a log
    // that ends sooner gives "". Only the first such heading is looked at.
    if (!lines.next(line) || !lines.next(line)) return "";
    std::string_view t = trimSpace(line);
    while (!t.empty() && (t.front() == '*' || t.front() == ' ')) t.remove_prefix(1);
    return std::string(t);
  }
  return "";
}

std::string extractLastAction(const std::string& path) {
  auto text = readFile(path);
  return text ? lastActionFromText(*text) : "";
}

int orchestratorStateList(const Words& args) {
  auto docs = listStateDocs(args.positional);
  if (!docs) {
    return writeFailure("folder_not_found", {{"files", Json::array()}});
  }
  Json files = Json::array();
  for (const auto& d : *docs) {
    files.push_back(Json{{"lastUpdated", defaultString(d.lastUpdated, "unknown")},
                         {"path", d.path},
                         {"status", defaultString(d.status, "unknown")}});
  }
  writeJSON(Json{{"files", files}, {"ok", true}});
  return 0;
}

int orchestratorStateLatest(const Words& args) {
  auto docs = listStateDocs(args.positional);
  if (!docs) return writeFailure("folder_not_found");
  std::string filter = args.size() > 1 ? args[1] : "";
  const DocHeadline* best =
      newest(*docs, [&](const DocHeadline& d) { return filter.empty() || d.status == filter; });
  if (!best) return writeFailure("no_match", Json::object(), 0);
  writeJSON(Json{{"lastUpdated", best->lastUpdated}, {"ok", true}, {"path", best->path}});
  return 0;
}

int orchestratorStateLatestIncomplete(const Words& args) {
  auto docs = listStateDocs(args.positional);
  if (!docs) return writeFailure("folder_not_found");
  // The comparison is exact, so a document with an empty status, an unreadable one included,
  // counts as incomplete.
  const DocHeadline* best = newest(*docs, [](const DocHeadline& d) { return d.status != "COMPLETE"; });
  if (!best) return writeFailure("no_incomplete_state", Json::object(), 0);
  writeJSON(Json{{"lastUpdated", best->lastUpdated}, {"ok", true}, {"path", best->path}, {"status", best->status}});
  return 0;
}

int orchestratorStateSummary(const Words& args) {
  if (args.empty() || !fileExists(args[0])) return writeFailure("file_not_found");
  // An existing file that cannot be read answers with empty values.
  std::string text = readFile(args[0]).value_or("");
  Json out{{"ok", true}, {"lastAction", lastActionFromText(text)}};
  for (const char* key : {"epic", "epicName", "currentStory", "currentStep", "status", "lastUpdated"}) {
    out[key] = frontmatterValue(text, key);
  }
  writeJSON(out);
  return 0;
}

// Returns null for an acceptable value, else the failure code to print. A line break would turn
// one key line into several, and "---" is refused anywhere in the value, so "a---b" fails too.
const char* stateValueProblem(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return "value_has_line_break";
  if (contains(value, "---")) return "value_ends_front_matter";
  return nullptr;
}

KeyLineEdit setKeyLines(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string_view> lines = trimLines(text);
  // A deque keeps its elements in place as it grows. In a vector, growth would move the strings
  // and leave the views in `lines` dangling.
  std::deque<std::string> written;  // the new key lines, which `lines` then views
  KeyLineEdit edit;
  for (const auto& [key, value] : pairs) {
    const std::string& line = written.emplace_back(key + ": " + value);
    bool hit = false;
    for (auto& l : lines) {
      // The colon must follow the key at once: "status" rewrites "status: A" but not "statusNote:
      // A" or an indented line. Every matching line of the text changes, in the body as well, and
      // a key without a line is not added.
      if (l.size() > key.size() && l.starts_with(key) && l[key.size()] == ':') {
        l = line;
        hit = true;
      }
    }
    if (hit) edit.updated.push_back(key);
  }
  edit.text.reserve(text.size());
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) edit.text += '\n';
    edit.text += lines[i];
  }
  return edit;
}

int orchestratorStateUpdate(const Words& args) {
  const Json noneUpdated{{"updated", Json::array()}};
  if (!args.empty()) {
    if (auto links = checkPathLinks(getProjectRoot(), args[0]); !links) {
      return writeFailure(links.error().code, noneUpdated);
    }
  }
  if (args.empty() || !fileExists(args[0])) return writeFailure("file_not_found");
  // Held to the end of the write, so that a parallel edit is never lost.
  auto lock = lockForEdit(args[0]);
  if (!lock) return writeFailure("lock_failed", noneUpdated);
  auto text = readFile(args[0]);
  if (!text) return writeFailure("file_not_found");
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::vector<std::string> sets = args.every("--set");
  for (const std::string& pair : sets) {
    // Splits at the first "=", so "a=b=c" sets `a` to "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  // All values are checked before any edit, so one bad pair leaves the whole file as it was.
  for (const auto& [key, value] : pairs) {
    if (const char* code = stateValueProblem(value)) {
      return writeFailure(code, {{"key", key}, {"updated", Json::array()}});
    }
  }
  KeyLineEdit edit = setKeyLines(*text, pairs);
  // One key found is enough to go on: the others are merely absent from `updated`, and the file is
  // written.
  if (edit.updated.empty()) {
    // Name what was looked for: no --set at all, --set words without "=", or keys no line has.
    std::vector<std::string> keys;
    for (const auto& [key, value] : pairs) keys.push_back(quote(key + ":"));
    std::vector<std::string_view> views(keys.begin(), keys.end());
    writeErr(sets.empty() ? std::string("no --set key=value was given\n")
             : keys.empty()     ? "no --set value holds \"=\" (--set key=value)\n"
                                : "no line of " + args[0] + " begins with " + joinWords(views, " or ") + "\n");
    return writeFailure("keys_not_found", noneUpdated);
  }
  if (!writeFileAtomic(args[0], edit.text)) return writeFailure("write_failed", noneUpdated);
  writeJSON(Json{{"ok", true}, {"updated", edit.updated}});
  return 0;
}

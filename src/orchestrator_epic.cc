// The epic story queries get-epic-stories, check-epic-complete and check-blocking, and
// the story-list routines they share. Answers come from the state document, the sprint
// status file and the epic file, tried in that order.
#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "commands.h"
#include "epic.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "sprint.h"
#include "state.h"
#include "text.h"

namespace {

// Works out which stories belong to an epic and which stories depend on a given one. The two epic
// queries try their sources in turn and stop at the first that yields a story, so lists from
// different sources are not mixed. Lists built here pass through uniqueSortedStories, which orders
// by the number after the first dot: 3.10 follows 3.9, and an id without a dot counts as 0.
// check-epic-complete relies on that order, taking the last element as the epic's last story.
// check-blocking works differently, scanning the epic file for dependency lines.
int64_t storyNumberOf(std::string_view id) {
  size_t dot = id.find('.');
  return dot == std::string_view::npos ? 0 : mustAtoi(id.substr(dot + 1));
}

// Every match of `pattern` in the whole text, each once and in story order. `trimColon`
// keeps only the part before the match's first ":", trimmed.
std::vector<std::string> scanStories(std::string_view text, const std::string& pattern, bool trimColon) {
  const RE2 re(pattern, bytePatternOptions());
  std::vector<std::string> ids;
  // Each search sees the whole text, so that ^ and \b judge a match by what precedes it.
  re2::StringPiece whole(text.data(), text.size()), m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    std::string_view hit(m.data(), m.size());
    // Goes on behind the match, by at least one byte, since an empty match would otherwise be
    // found again forever.
    pos = size_t(m.data() - text.data()) + std::max<size_t>(m.size(), 1);
    // A match such as "  3.1:" is cut to "3.1"; without a colon, find gives npos and the whole
    // match is kept.
    if (trimColon) hit = trimSpace(hit.substr(0, hit.find(':')));
    ids.emplace_back(hit);
  }
  return uniqueSortedStories(std::move(ids));
}

// No path and an unreadable file both read as empty text, in which the callers find no stories.
std::string readOrEmpty(const std::string& path) {
  if (path.empty()) return "";
  return readFile(path).value_or("");
}

std::vector<std::string> storiesFromState(const std::optional<std::string>& stateFile, const std::string& epic) {
  // No option, a missing file and a document without a range all give an empty list, which sends
  // the caller on to its next source.
  if (!stateFile || !fileExists(*stateFile)) return {};
  return filterEpicStories(readStoryRangeFromState(*stateFile).value_or(std::vector<std::string>{}), epic);
}

}  // namespace

std::vector<std::string> uniqueSortedStories(std::vector<std::string> ids) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (auto& id : ids) {
    // insert copies the id into the set before the move empties it, so the two must stay in this
    // order. Texts are compared exactly: 3.1 and 3.01 are both kept.
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  // Stable: stories of equal number keep the order in which they came.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return storyNumberOf(a) < storyNumberOf(b); });
  return out;
}

std::vector<std::string> filterEpicStories(const std::vector<std::string>& storyRange, std::string_view epicNumber) {
  // The dot keeps epic 1 from claiming stories of epic 10 or 11: "1." fits 1.2 but not 11.2.
  std::string prefix = std::string(epicNumber) + ".";
  std::vector<std::string> out;
  for (const auto& id : storyRange) {
    if (id.starts_with(prefix)) out.push_back(id);
  }
  return uniqueSortedStories(std::move(out));
}

// Walks the file line by line, remembering the latest story heading. A line that has both a
// dependency label and the target's id or prefix adds that story to the result. Label and target
// must share a line, lines before the first story heading are ignored, and other headings leave
// the current story unchanged.
std::vector<std::string> findEpicDependents(const std::string& epicFile, std::string_view targetID,
                                            std::string_view targetPrefix) {
  auto text = readFile(epicFile);
  if (!text) return {};
  const RE2 headRe(R"(^###\s+Story\s+(\d+\.\d+):)", bytePatternOptions());
  // Letter case is ignored the Unicode way, as everywhere else.
  RE2::Options unicode;
  unicode.set_log_errors(false);
  // The second form is needed for bold text with the colon outside the asterisks;
  // "**Dependencies:**" already fits the first.
  const RE2 labelRe(R"((?i)Dependencies:|\*\*Dependencies\*\*:)", unicode);
  // The word boundaries keep 3.1 from being found in 3.10 or 13.1, and QuoteMeta makes the dot
  // match only a dot.
  const RE2 idRe(R"(\b)" + RE2::QuoteMeta(re2::StringPiece(targetID)) + R"(\b)", bytePatternOptions());
  const RE2 prefixRe(R"(\b)" + RE2::QuoteMeta(re2::StringPiece(targetPrefix)) + R"(\b)", bytePatternOptions());

  std::vector<std::string> found;
  std::optional<std::string> current;
  LineCursor cur{*text};
  std::string_view line;
  while (cur.next(line)) {
    re2::StringPiece id;
    if (!line.empty() && line[0] == '#' && RE2::PartialMatch(line, headRe, &id)) {
      current = std::string(id.data(), id.size());
      continue;
    }
    if (!current || !RE2::PartialMatch(line, labelRe)) continue;
    // An empty prefix must be ruled out, as its pattern would be two bare word boundaries and
    // would match any line that contains a word.
    if (RE2::PartialMatch(line, idRe) || (!targetPrefix.empty() && RE2::PartialMatch(line, prefixRe))) {
      found.push_back(*current);
    }
  }
  return uniqueSortedStories(std::move(found));
}

int orchestratorGetEpicStories(const Words& args) {
  if (args.empty()) return writeFailure("epic_number_required");
  const std::string& epic = args[0];
  auto answer = [&](const std::vector<std::string>& stories, const char* source) {
    writeJSON(Json{{"ok", true}, {"epic", epic}, {"stories", Json(stories)}, {"count", stories.size()},
                   {"source", source}});
    return 0;
  };
  if (auto s = storiesFromState(args.last("--state-file"), epic); !s.empty()) return answer(s, "state_file");
  std::string root = getProjectRoot();
  if (auto s = sprintStatusEpic(sprintStatusFile(root), epic).stories; !s.empty()) return answer(s, "sprint_status");
  std::string text = readOrEmpty(findEpicFile(root, epic));
  if (auto s = scanStories(text, R"(\b)" + RE2::QuoteMeta(epic) + R"(\.[0-9]+)", false); !s.empty()) {
    return answer(s, "epic_file");
  }
  return writeFailure("no_stories_found", {{"epic", epic}, {"count", 0}}, 0);
}

int orchestratorCheckEpicComplete(const Words& args) {
  if (args.size() < 2) return writeFailure("epic_number and story_id required");
  const std::string &epic = args[0], &story = args[1];
  Json out{{"ok", true}, {"isLastStory", false}, {"epic", mustAtoi(epic)}, {"storyId", story}};
  if (story.substr(0, story.find('.')) != epic) {
    out["reason"] = "story_not_in_epic";
    writeJSON(out);
    return 0;
  }

  std::string root = getProjectRoot();
  std::string quoted = RE2::QuoteMeta(epic);
  std::vector<std::string> stories = storiesFromState(args.last("--state-file"), epic);
  const char* source = "state_file";
  if (stories.empty()) {
    source = "sprint_status";
    std::string statusFile = sprintStatusFile(root);
    // Only entries keyed in the id form (3.1: done) count here.
    if (fileExists(statusFile)) {
      stories = scanStories(readOrEmpty(statusFile), R"((?m)^\s*)" + quoted + R"(\.[0-9]+:)", true);
    }
  }
  if (stories.empty()) {
    source = "epic_file";
    stories = scanStories(readOrEmpty(findEpicFile(root, epic)), quoted + R"(\.[0-9]+)", false);
  }
  if (stories.empty()) {
    out["reason"] = "could_not_determine";
    out["source"] = "fallback";
    writeJSON(out);
    return 0;
  }
  bool last = story == stories.back();
  out["isLastStory"] = last;
  out["lastInEpic"] = stories.back();
  out["source"] = source;
  if (last) out["epicStoryCount"] = stories.size();
  writeJSON(out);
  return 0;
}

int orchestratorCheckBlocking(const Words& args) {
  if (args.empty()) return writeFailure("story_id_required");
  std::string root = getProjectRoot();
  auto key = normalizeStoryKey(root, args[0]);
  if (!key) return writeFailure("could_not_normalize_key", {{"input", args[0]}});
  std::string epic = key->id.substr(0, key->id.find('.'));
  Json out{{"ok", true}, {"story", key->id}, {"epic", epic}};
  std::string epicFile = findEpicFile(root, epic);
  if (epicFile.empty()) {
    out.update(Json{{"blocking", true}, {"dependents", Json::array()}, {"reason", "epic_file_not_found"},
                    {"source", "unknown"}});
    writeJSON(out);
    return 0;
  }
  std::vector<std::string> dependents = findEpicDependents(epicFile, key->id, key->prefix);
  bool blocking = !dependents.empty();
  out.update(Json{{"blocking", blocking},
                  {"dependents", Json(dependents)},
                  {"reason", blocking ? "dependent_stories" : "no_dependents_found"},
                  {"source", "epic_file"}});
  writeJSON(out);
  return 0;
}

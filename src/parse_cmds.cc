// Epic documents and story scoring: findEpicFile, the heading readers, range selection,
// story sections, complexity rules; the commands parse-epic, parse-story-range,
// epic-complete and parse-story.
#include <re2/re2.h>

#include <algorithm>

#include "commands.h"
#include "epic.h"
#include "format.h"
#include "fs.h"
#include "json.h"
#include "text.h"

// The directories are tried in order, and the second is read only when the first has no match. The
// hyphen after the number keeps epic 1 from finding epic-10-*.md. Empty arguments and a failed
// search both return "".
std::string findEpicFile(const std::string& projectRoot, const std::string& epicNumber) {
  if (projectRoot.empty() || epicNumber.empty()) return "";
  for (const char* sub : {"_kwel-output/implementation-artifacts", "docs/epics"}) {
    std::string dir = joinPath({projectRoot, sub});
    auto names = listMatching(dir, "epic-" + epicNumber + "-*.md");
    if (!names.empty()) return joinPath({dir, names.front()});
  }
  return "";
}

namespace {

constexpr const char kEpicHeading[] = R"(^##\s+Epic\s+(\d+):\s*(.*)$)";
constexpr const char kStoryHeading[] = R"(^###\s+Story\s+(\d+)\.(\d+):\s*(.*)$)";

// The view shares the bytes of the matched line, so it must be copied before that text goes away.
std::string_view sv(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }
std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }
// substr shortens its length to what is there, so a line shorter than the prefix just compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Saturating, so that extreme scores in a rules file cannot overflow.
int64_t addScore(int64_t a, int64_t b) {
  int64_t r;
  // A sum can overflow only when both numbers have the same sign, so the sign of b alone tells
  // which end was passed: INT64_MAX plus 5 stays INT64_MAX.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// Reads the document in one pass. The latest epic heading is remembered and given to the stories
// after it, so a story above the first epic heading has an empty epicTitle. The document title
// comes from the first "# " heading alone.
EpicDocument parseEpicDocument(std::string_view text) {
  const RE2 epicRe(kEpicHeading, bytePatternOptions());
  const RE2 storyRe(kStoryHeading, bytePatternOptions());
  EpicDocument doc;
  bool haveTitle = false;
  std::string epicTitle;
  LineCursor cur{text};
  std::string_view line;
  while (cur.next(line)) {
    // Every heading begins with "#"; other lines need no pattern.
    if (line.empty() || line[0] != '#') continue;
    if (!haveTitle && startsWith(line, "# ")) {
      doc.title = trimmed(line.substr(2));
      haveTitle = true;
    }
    re2::StringPiece a, b, c;
    // The null argument skips the epic's number, which isn't kept. The title is the second group.
    if (RE2::PartialMatch(line, epicRe, nullptr, &b)) {
      epicTitle = trimmed(sv(b));
    } else if (RE2::PartialMatch(line, storyRe, &a, &b, &c)) {
      EpicStory s;
      // The numbers stay text, as written in the heading, so a story headed 01.02 keeps the id
      // "01.02".
      s.epicNum = std::string(sv(a));
      s.storyNum = std::string(sv(b));
      s.storyId = s.epicNum + "." + s.storyNum;
      s.title = trimmed(sv(c));
      s.epicTitle = epicTitle;
      doc.stories.push_back(std::move(s));
    }
  }
  return doc;
}

// Turns a selection such as "3, 1-2, 9" into ascending story indices without duplicates. With a
// total of 5 the spans are 3-3 and 1-2, the 9 falls outside and is dropped, and the result is 1,
// 2, 3. Pieces that don't parse are skipped without an error.
std::vector<int64_t> selectStoryRange(std::string_view input, int64_t total) {
  std::string sel;
  for (char ch : input) {
    if (ch != ' ') sel += ch;
  }
  sel = toLower(sel);
  std::vector<std::pair<int64_t, int64_t>> spans;  // clipped to 1..total, lo <= hi
  auto add = [&](int64_t lo, int64_t hi) {
    // The swap comes before the clipping, so that "5-3" means 3 to 5. Clipping first could make a
    // reversed range look empty or cut it at the wrong end.
    if (lo > hi) std::swap(lo, hi);
    lo = std::max<int64_t>(lo, 1);
    // Clipping to the total also bounds the output: "1-999999999" with a total of 5 yields five
    // entries.
    hi = std::min(hi, total);
    if (lo <= hi) spans.emplace_back(lo, hi);
  };
  if (sel == "all") {
    add(1, total);
  } else {
    std::string_view rest = sel;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      size_t dash = piece.find('-');
      // Empty pieces, as from a doubled or trailing comma, select nothing.
      if (piece.empty()) {
      } else if (dash == std::string_view::npos) {
        if (auto n = parseDecimal(piece)) add(*n, *n);
      } else {
        auto lo = parseDecimal(piece.substr(0, dash));
        auto hi = parseDecimal(piece.substr(dash + 1));
        if (lo && hi) add(*lo, *hi);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Sorted by lower end, the spans can be merged in one pass by looking only at the last index
  // written.
  std::sort(spans.begin(), spans.end());
  std::vector<int64_t> out;
  for (auto [lo, hi] : spans) {
    // A span that ends at or before the last index adds nothing new. Past this test hi is greater
    // than out.back(), so adding 1 to it below can't overflow and the start can't pass hi. Spans
    // 1-4 and 2-6 give 1 to 4, then 5 and 6.
    if (!out.empty() && hi <= out.back()) continue;
    int64_t i = out.empty() ? lo : std::max(lo, out.back() + 1);
    // Stops at hi without stepping past it: hi may be the largest integer.
    while (true) {
      out.push_back(i);
      if (i == hi) break;
      i++;
    }
  }
  return out;
}

// Numbers are compared as numbers, epic part first, so 1.10 is above 1.9 and 2.1 is above both.
// The highest heading wins wherever it stands in the document. Nullopt means that there is no
// story heading.
std::optional<StoryNumber> maxStoryHeading(std::string_view text) {
  const RE2 re(R"(^###\s+Story\s+(\d+)\.(\d+):)", bytePatternOptions());
  std::optional<StoryNumber> best;
  LineCursor cur{text};
  std::string_view line;
  while (cur.next(line)) {
    re2::StringPiece a, b;
    if (line.empty() || line[0] != '#' || !RE2::PartialMatch(line, re, &a, &b)) continue;
    StoryNumber n{mustAtoi(sv(a)), mustAtoi(sv(b))};
    if (!best || n > *best) best = n;
  }
  return best;
}

// Takes the highest id from a comma-separated list: "1.1,1.3,1.2" gives 1.3. Pieces without a
// point are skipped, and a list with no usable piece gives 0.0.
StoryNumber maxRangeId(std::string_view range) {
  StoryNumber best{0, 0};
  while (!range.empty()) {
    size_t comma = range.find(',');
    std::string_view piece = trimSpace(range.substr(0, comma));
    range = comma == std::string_view::npos ? std::string_view() : range.substr(comma + 1);
    size_t dot = piece.find('.');
    if (piece.empty() || dot == std::string_view::npos) continue;
    StoryNumber n{mustAtoi(piece.substr(0, dot)), mustAtoi(piece.substr(dot + 1))};
    best = std::max(best, n);
  }
  return best;
}

std::optional<StorySection> findStorySection(std::string_view text, std::string_view storyId) {
  const RE2 headRe(R"(^###\s+Story\s+)" + RE2::QuoteMeta(re2::StringPiece(storyId)) + R"(:\s*(.*)$)",
                   bytePatternOptions());
  LineCursor cur{text};
  std::string_view line;
  std::optional<StorySection> story;
  while (cur.next(line)) {
    re2::StringPiece title;
    if (!line.empty() && line[0] == '#' && RE2::PartialMatch(line, headRe, &title)) {
      story.emplace();
      story->title = trimmed(sv(title));
      break;
    }
  }
  if (!story) return std::nullopt;

  // The section ends at the next story or epic heading, in the exact form or in any form
  // that the heading patterns read (two blanks or a tab after the hashes).
  const RE2 epicRe(kEpicHeading, bytePatternOptions());
  const RE2 storyRe(kStoryHeading, bytePatternOptions());
  auto isHeading = [&](std::string_view l) {
    if (startsWith(l, "### Story ") || startsWith(l, "## Epic ")) return true;
    // The cheap prefix test spares most body lines the two patterns.
    return startsWith(l, "##") && (RE2::PartialMatch(l, storyRe) || RE2::PartialMatch(l, epicRe));
  };
  bool inCriteria = false, haveDeps = false;
  std::string description;
  while (cur.next(line)) {
    if (isHeading(line)) break;
    // The flag isn't reset within the section, so lines after the first one with these words are
    // criteria, whatever subheadings follow. The line itself goes into neither list.
    if (contains(line, "Acceptance Criteria")) {
      inCriteria = true;
      continue;
    }
    // The label in either bold form, the colon outside or inside the stars, or plain.
    const bool depsLine = contains(line, "Dependencies:") || contains(line, "**Dependencies**:");
    if (!haveDeps && depsLine) {
      // The bold labels must go before the plain one. Removing "Dependencies:" first from
      // "**Dependencies:** 1.1" would leave "**** 1.1" instead of "1.1".
      story->dependencies = trimmed(replaceAll(
          replaceAll(replaceAll(line, "**Dependencies:**", ""), "**Dependencies**:", ""), "Dependencies:", ""));
      // A label with nothing after it doesn't count, so a later dependencies line can still supply
      // the value. Once one is found, later ones don't replace it.
      haveDeps = !story->dependencies.empty();
    }
    std::string_view t = trimSpace(line);
    if (t.empty()) continue;
    if (inCriteria) {
      if (depsLine) continue;  // what the story needs first is no criterion of its own
      story->criteria.emplace_back(t);
    } else {
      if (!description.empty()) description += ' ';
      description += t;
    }
  }
  // Splitting into words and joining them with one blank evens out tabs and repeated blanks inside
  // the description's lines.
  for (const auto& w : fields(description)) {
    if (!story->description.empty()) story->description += ' ';
    story->description += w;
  }
  return story;
}

namespace {

// A nested object of the rules document; null and absence leave the defaults.
std::expected<const Json*, std::string> readObject(const Json& obj, std::string_view name) {
  // Three results are possible: a pointer to the object, a null pointer for "use the defaults", or
  // an error for a value of another type. The pointer leads into obj, which must outlive it.
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) return std::unexpected("field " + std::string(name) + ": want an object");
  return v;
}

}  // namespace

// Starts from the default rules and overwrites only what the document gives, so a partial file is
// valid and a null document yields the defaults. A wrong type for a section returns an error at
// once, while a bad field inside one is remembered and reported at the end.
std::expected<ComplexityRules, std::string> parseComplexityRules(std::string_view text) {
  auto doc = parseJSON(text);
  if (!doc) return std::unexpected(doc.error());
  ComplexityRules r;
  if (doc->is_null()) return r;
  if (!doc->is_object()) return std::unexpected("want an object");
  std::expected<void, std::string> ok;
  auto read = [&](const Json& obj, std::string_view name, auto& field) {
    // Once a field has failed, later reads are skipped, so ok keeps the first field error instead
    // of being overwritten by a later success.
    if (ok) ok = readField(obj, name, field);
  };

  auto thresholds = readObject(*doc, "thresholds");
  if (!thresholds) return std::unexpected(thresholds.error());
  if (*thresholds) {
    read(**thresholds, "low_max", r.lowMax);
    read(**thresholds, "medium_max", r.mediumMax);
  }
  auto structural = readObject(*doc, "structural_rules");
  if (!structural) return std::unexpected(structural.error());
  if (*structural) {
    // A reference, so that the reads below fill the rules being returned and not a copy.
    StructuralRules& s = r.structural;
    read(**structural, "ac_count_medium", s.acCountMedium);
    read(**structural, "ac_count_high", s.acCountHigh);
    read(**structural, "ac_count_medium_score", s.acCountMediumScore);
    read(**structural, "ac_count_high_score", s.acCountHighScore);
    read(**structural, "dependency_score", s.dependencyScore);
    read(**structural, "large_story_word_threshold", s.largeStoryWordThreshold);
    read(**structural, "large_story_score", s.largeStoryScore);
  }
  if (const Json* rules = findField(*doc, "rules"); rules && !rules->is_null()) {
    if (!rules->is_array()) return std::unexpected("field rules: want a list");
    for (const auto& el : *rules) {
      ComplexityRule rule;
      // A null element is accepted and adds a rule with its default values. Other elements that
      // aren't objects are errors.
      if (!el.is_null() && !el.is_object()) return std::unexpected("field rules: want objects");
      if (el.is_object()) {
        read(el, "label", rule.label);
        read(el, "pattern", rule.pattern);
        read(el, "score", rule.score);
      }
      r.rules.push_back(std::move(rule));
    }
  }
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// Adds up two kinds of points: pattern rules matched against the title, description and criteria
// as one text, and structural rules on counts. Each one that applies also leaves a reason, so the
// reasons explain the score.
Complexity scoreStory(const StorySection& story, const ComplexityRules& rules) {
  std::string criteria;
  for (const auto& c : story.criteria) {
    if (!criteria.empty()) criteria += ' ';
    criteria += c;
  }
  std::string text = trimmed(story.title + " " + story.description + " " + criteria);

  Complexity out;
  RE2::Options opts;  // UTF-8, so that letter case is ignored the Unicode way
  opts.set_log_errors(false);
  for (const auto& rule : rules.rules) {
    RE2 re("(?i)" + rule.pattern, opts);
    // A rule whose pattern doesn't compile is passed over, and with error logging off nothing is
    // printed. A matching rule counts once, however often its pattern occurs in the text.
    if (!re.ok() || !RE2::PartialMatch(text, re)) continue;
    out.score = addScore(out.score, rule.score);
    out.reasons.push_back(rule.label);
  }

  const StructuralRules& s = rules.structural;
  int64_t ac = int64_t(story.criteria.size());
  // The high limit is tested first so that only one of the two scores is added. The limits
  // themselves are still allowed: with 5 for medium and 8 for high, 8 criteria are elevated and 9
  // are high. A limit of 0 or less turns its test off.
  if (s.acCountHigh > 0 && ac > s.acCountHigh) {
    out.score = addScore(out.score, s.acCountHighScore);
    out.reasons.push_back(format("High AC count (%d)", {ac}));
  } else if (s.acCountMedium > 0 && ac > s.acCountMedium) {
    out.score = addScore(out.score, s.acCountMediumScore);
    out.reasons.push_back(format("Elevated AC count (%d)", {ac}));
  }
  // Only the bare word, in any letter case, means no dependencies. A score of 0 or less drops the
  // reason as well as the points.
  if (s.dependencyScore > 0 && !story.dependencies.empty() && toLower(story.dependencies) != "none") {
    out.score = addScore(out.score, s.dependencyScore);
    out.reasons.push_back("Has explicit dependencies");
  }
  if (s.largeStoryWordThreshold > 0) {
    // Counted over the joined text, so words in the title and the criteria count along with the
    // description.
    int64_t words = int64_t(fields(text).size());
    if (words > s.largeStoryWordThreshold) {
      out.score = addScore(out.score, s.largeStoryScore);
      out.reasons.push_back(format("Large story (%d words)", {words}));
    }
  }
  // Both limits belong to the lower level: with 3 and 7, a score of 3 is Low, 7 is Medium and 8 is
  // High.
  out.level = out.score <= rules.lowMax ? "Low" : out.score <= rules.mediumMax ? "Medium" : "High";
  return out;
}

namespace {

std::string idText(StoryNumber n) { return std::to_string(n.first) + "." + std::to_string(n.second); }

}  // namespace

int cmdParseEpic(const Words& words) {
  auto file = words.last("--file");
  if (!file) return writeFailure("epic_file_not_found");
  auto text = readFile(*file);
  if (!text) return writeFailure("epic_file_not_found");
  EpicDocument doc = parseEpicDocument(*text);
  Json stories = Json::array();
  for (const auto& s : doc.stories) {
    stories.push_back(Json{{"epicNum", s.epicNum},
                           {"storyNum", s.storyNum},
                           {"storyId", s.storyId},
                           {"title", s.title},
                           {"epicTitle", s.epicTitle}});
  }
  // The outer epicTitle is the document's "# " title, while the one inside each story comes from
  // the "## Epic" heading above it.
  writeJSON(Json{{"ok", true},
                 {"file", *file},
                 {"epicTitle", doc.title},
                 {"count", doc.stories.size()},
                 {"stories", std::move(stories)}});
  return 0;
}

int cmdParseStoryRange(const Words& words) {
  std::string input = words.get("--input");
  auto total = words.last("--total", [](const std::string& v) { return isDecimal(v); });
  // The tests run from left to right, so total is read only after it is known to be there.
  if (input.empty() || !total || *parseDecimal(*total) <= 0) return writeFailure("missing_input_or_total");

  std::vector<std::string> ids;
  std::string idList = words.get("--ids");
  if (!idList.empty()) {
    std::string_view rest = idList;
    while (true) {
      size_t comma = rest.find(',');
      // Empty pieces are kept, because an id belongs to a story by its position: in "1.1,,1.3" the
      // third story must still get 1.3.
      ids.emplace_back(trimSpace(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::vector<int64_t> indices = selectStoryRange(input, *parseDecimal(*total));
  Json storyIds = Json::array();
  for (int64_t i : indices) {
    // Indices start at 1, so the subtraction can't wrap. An index past the end of the id list adds
    // no id, so storyIds can be shorter than indices.
    if (!ids.empty() && uint64_t(i) <= ids.size()) storyIds.push_back(ids[size_t(i - 1)]);
  }
  writeJSON(Json{{"ok", true}, {"indices", indices}, {"count", indices.size()}, {"storyIds", std::move(storyIds)}});
  return 0;
}

// Compares only the highest story in the document with the highest in the range. With headings up
// to 1.4, the range "1.2,1.4" is complete and "1.1,1.3" is not. Gaps in the range don't matter.
int cmdEpicComplete(const Words& words) {
  auto file = words.last("--epic");
  if (!file) return writeFailure("epic_file_not_found");
  auto text = readFile(*file);
  if (!text) return writeFailure("epic_file_not_found");
  auto maxStory = maxStoryHeading(*text);
  if (!maxStory) return writeFailure("no_stories_found");
  StoryNumber maxRange = maxRangeId(words.get("--range"));
  writeJSON(Json{{"ok", true}, {"maxEpicStory", idText(*maxStory)}, {"epicComplete", *maxStory == maxRange}});
  return 0;
}

// Finds the story's section, loads the rules and scores the one by the other. The story is looked
// up before the rules are read, so an unknown story is reported even if the rules can't be parsed.
int cmdParseStory(const Words& words) {
  std::string epicPath = words.get("--epic"), storyId = words.get("--story"), rulesPath = words.get("--rules");
  if (epicPath.empty() || storyId.empty() || !fileExists(epicPath)) return writeFailure("missing_epic_or_story");
  if (rulesPath.empty() || !fileExists(rulesPath)) return writeFailure("rules_file_not_found");
  auto epicText = readFile(epicPath);
  if (!epicText) return writeFailure("missing_epic_or_story");
  auto story = findStorySection(*epicText, storyId);
  if (!story) return writeFailure("story_not_found");
  auto rulesText = readFile(rulesPath);
  if (!rulesText) return writeFailure("rules_file_not_found");
  auto rules = parseComplexityRules(*rulesText);
  // Rules that can't be parsed give the same reason as a missing rules file, and the parser's own
  // message isn't passed on.
  if (!rules) return writeFailure("rules_file_not_found");

  Complexity c = scoreStory(*story, *rules);
  writeJSON(Json{{"ok", true},
                 {"storyId", storyId},
                 {"title", story->title},
                 {"description", story->description},
                 {"acceptanceCriteria", Json(story->criteria)},
                 {"dependencies", story->dependencies},
                 {"complexity", Json{{"score", c.score}, {"level", c.level}, {"reasons", Json(c.reasons)}}}});
  return 0;
}

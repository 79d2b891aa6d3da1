// State documents as top-level commands: build-state-doc fills a template into a new
// document; validate-state, state-metrics and sprint-compare inspect one without changing it.
#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <variant>

#include "commands.h"
#include "format.h"
#include "frontmatter.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "sprint.h"
#include "state.h"
#include "text.h"
#include "util.h"

namespace {

// A configuration value that must be a text; any other type reads as the empty text.
std::string textOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Every match of `re` replaced by `with`, inserted character for character.
std::string replaceMatches(const std::string& text, const RE2& re, std::string_view with) {
  std::string out;
  re2::StringPiece input(text);
  re2::StringPiece m;
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t b = size_t(m.data() - text.data());
    out.append(text, pos, b - pos);
    out.append(with);
    pos = b + m.size();
    if (m.empty()) {  // none of the patterns here can match empty; stay linear regardless
      if (b < text.size()) out += text[b];
      pos = b + 1;
    }
  }
  if (pos < text.size()) out.append(text, pos);
  return out;
}

// Byte-wise, like every reader of these lines: a byte that is not UTF-8 in a key line
// must not make the line miss.
std::string replacePattern(const std::string& text, const std::string& pattern, std::string_view with) {
  RE2 re(pattern, bytePatternOptions());
  return replaceMatches(text, re, with);
}

// A JSON text as it goes into the front matter: hyphens escaped where three would meet.
std::string frontJSON(const Json& v) { return escapeFenceHyphens(mustJSON(v)); }

// A name written unquoted into a front-matter block, when it cannot break a line or end
// the front matter; otherwise as a JSON string.
std::string frontName(std::string_view name) {
  bool plain = !contains(name, "---") &&
               std::none_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20; });
  return plain ? std::string(name) : frontJSON(Json(name));
}

// A text inserted into the front matter where no escape is read: one line.
std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The number with its fraction dropped, held within the 64-bit range.
int64_t truncatedInt(const Json& v) {
  if (auto n = jsonInt64(v)) return *n;
  if (v.is_number_unsigned()) return INT64_MAX;
  double d = std::trunc(v.get<double>());
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(d);
}

std::string formatFallback(std::string_view fallback) {
  std::string t = toLower(trimSpace(fallback));
  if (t == "false" || t == "none" || t == "null") return "false";
  return frontJSON(Json(fallback));
}

struct TaskAgents {
  std::string primary, fallback;
};

// Task name to agents, in byte order of name; an entry stays when it names a primary or
// has a fallback (a boolean fallback becomes its text).
std::map<std::string, TaskAgents> taskAgents(const Json& v) {
  std::map<std::string, TaskAgents> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_object()) continue;
    std::string primary = textOf(*it, "primary");
    std::optional<std::string> fallback;
    if (auto f = it->find("fallback"); f != it->end()) {
      if (f->is_boolean()) fallback = f->get<bool>() ? "true" : "false";
      if (f->is_string()) fallback = f->get<std::string>();
    }
    if (!primary.empty() || fallback) out[it.key()] = {primary, fallback.value_or("")};
  }
  return out;
}

void appendTasks(std::string& out, const std::map<std::string, TaskAgents>& tasks, std::string_view indent) {
  for (const auto& [name, t] : tasks) {
    out += std::string(indent) + frontName(name) + ":\n";
    if (!t.primary.empty()) out += std::string(indent) + "  primary: " + frontJSON(Json(t.primary)) + "\n";
    out += std::string(indent) + "  fallback: " + formatFallback(t.fallback) + "\n";
  }
}

std::string agentConfigBlock(const Json& cfg) {
  auto firstText = [&](const char* a, const char* b, const char* def) {
    std::string v = textOf(cfg, a);
    if (v.empty()) v = textOf(cfg, b);
    return v.empty() ? std::string(def) : v;
  };
  std::string out = "agentConfig:\n";
  out += "  defaultPrimary: " + frontJSON(Json(firstText("defaultPrimary", "primary", "claude"))) + "\n";
  out += "  defaultFallback: " + frontJSON(Json(firstText("defaultFallback", "fallback", "codex"))) + "\n";
  auto perTask = taskAgents(cfg.value("perTask", Json()));
  if (!perTask.empty()) {
    out += "  perTask:\n";
    appendTasks(out, perTask, "    ");
  }
  auto levels = cfg.find("complexityOverrides");
  if (levels != cfg.end() && levels->is_object() && !levels->empty()) {
    out += "  complexityOverrides:\n";
    for (auto it = levels->begin(); it != levels->end(); ++it) {
      auto tasks = taskAgents(*it);
      if (tasks.empty()) continue;
      out += "    " + frontName(it.key()) + ":\n";
      appendTasks(out, tasks, "      ");
    }
  }
  return out;
}

// Each "{{name}}" of the table replaced in one pass, so an inserted value is never expanded.
std::string fillPlaceholders(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> table) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find("{{", pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    pos = hit;
    bool replaced = false;
    for (const auto& [name, value] : table) {
      if (text.substr(hit).starts_with(name)) {
        out += value;
        pos = hit + name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '{';
      pos = hit + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Runs of characters outside A-Z, a-z and 0-9 become one "-", none at either end.
std::string safeEpicName(std::string_view epic) {
  std::string out;
  bool gap = false;
  for (char c : epic) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += '-';
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? "epic" : out;
}

// The state document named by --state, read once; nothing when it is absent or unreadable.
std::optional<std::string> readStateOption(const Words& words) {
  std::string path = words.get("--state");
  if (path.empty() || !fileExists(path)) return std::nullopt;
  auto text = readFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// ASCII letters compared without case: (b | 0x20) is the lower-case letter for both forms
// and for no other byte.
bool letterIs(char b, char lower) { return char(b | 0x20) == lower; }
bool lettersAre(std::string_view text, size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); i++) {
    if (lower[i] == ' ' ? text[at + i] != ' ' : !letterIs(text[at + i], lower[i])) return false;
  }
  return true;
}

// True when `s` holds `lower` (ASCII letters) in any letter case. Lower-casing the Unicode
// way maps no other character to these letters.
bool containsNoCase(std::string_view s, std::string_view lower) {
  for (size_t i = 0; i + lower.size() <= s.size(); i++) {
    if (letterIs(s[i], lower[0]) && lettersAre(s, i, lower)) return true;
  }
  return false;
}

// True when `s` holds a character that is not white space (trimSpace would leave it),
// deciding at the first plain ASCII character.
bool hasNonSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c != ' ' && (c < '\t' || c > '\r')) return true;
      i++;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (!isSpaceRune(r.rune)) return true;
    i += r.size;
  }
  return false;
}

struct MentionCounts {
  int64_t reviewCycles = 0, escalations = 0;
};

// The counts of "(?i)review cycle|code review cycle" and "(?i)escalation|escalated". Every
// match of either holds a "c": the scans look for c or C and check the words around each.
// A "code review cycle" holds one "review cycle", and neither "review cycle" nor "escalat"
// can overlap itself, so counting those words gives the patterns' counts. No match holds a
// line feed, so a text may be counted in stretches of whole lines. Case-insensitive
// matching also takes U+017F (long s) for s.
//
// One c or C at `p` of `text`, which begins at a line's start (or earlier).
void mentionAt(std::string_view text, size_t p, MentionCounts& n) {
  // "review cycle", anchored at the c of "cycle"
  if (p >= 7 && lettersAre(text, p - 7, "review cycle")) n.reviewCycles++;
  // "escalation" or "escalated", anchored at its c
  bool es = p >= 2 && letterIs(text[p - 2], 'e') && letterIs(text[p - 1], 's');
  bool eLongS = !es && p >= 3 && letterIs(text[p - 3], 'e') && text[p - 2] == '\xC5' && text[p - 1] == '\xBF';
  if ((es || eLongS) && lettersAre(text, p + 1, "alat") &&
      (lettersAre(text, p + 5, "ion") || lettersAre(text, p + 5, "ed"))) {
    n.escalations++;
  }
}

// The mentions in a whole text, eight bytes at a time.
void countMentions(std::string_view text, MentionCounts& n) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, cs = 0x6363636363636363ull;
  size_t p = 0;
  for (; p + 8 <= text.size(); p += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + p, 8);
    uint64_t x = (w | 0x2020202020202020ull) ^ cs;  // a zero byte where a c or C stands
    if (((x - ones) & ~x & highs) == 0) continue;
    for (size_t i = 0; i < 8; i++) {
      if (letterIs(text[p + i], 'c')) mentionAt(text, p + i, n);
    }
  }
  for (; p < text.size(); p++) {
    if (letterIs(text[p], 'c')) mentionAt(text, p, n);
  }
}

// Bit i of each mask stands for byte i of a block of 16: line feeds, bars, and c or C.
struct BlockMasks {
  uint32_t nl, bar, c;
};
inline BlockMasks blockMasks(const char* p) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  return {uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))),
          uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('|')))),
          uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, _mm_set1_epi8('c'))))};
#else
  BlockMasks m{0, 0, 0};
  for (int i = 0; i < 16; i++) {
    m.nl |= uint32_t(p[i] == '\n') << i;
    m.bar |= uint32_t(p[i] == '|') << i;
    m.c |= uint32_t(letterIs(p[i], 'c')) << i;
  }
  return m;
#endif
}

// The end of the first line of `text` (its line feed, or the text's size), the places of
// that line's first eight bars, and its mentions, in one pass over its bytes: a large
// progress table costs one look at each byte, not a search per cell.
size_t scanRow(std::string_view text, std::array<size_t, 8>& bars, size_t& n, MentionCounts& m) {
  const char* p = text.data();
  size_t i = 0;
  n = 0;
  for (; i + 16 <= text.size(); i += 16) {
    BlockMasks b = blockMasks(p + i);
    uint32_t before = b.nl ? (b.nl & (0 - b.nl)) - 1 : 0xFFFF;  // the bytes before the line feed
    for (uint32_t bar = b.bar & before; bar && n < 8; bar &= bar - 1) bars[n++] = i + size_t(std::countr_zero(bar));
    for (uint32_t c = b.c & before; c; c &= c - 1) mentionAt(text, i + size_t(std::countr_zero(c)), m);
    if (b.nl) return i + size_t(std::countr_zero(b.nl));
  }
  for (; i < text.size(); i++) {
    if (p[i] == '\n') return i;
    if (p[i] == '|' && n < 8) bars[n++] = i;
    if (letterIs(p[i], 'c')) mentionAt(text, i, m);
  }
  return i;
}

}  // namespace

int cmdBuildStateDoc(const Words& words) {
  std::string templatePath = words.get("--template");
  std::string folder = words.get("--output-folder");
  if (templatePath.empty() || !fileExists(templatePath) || folder.empty()) {
    return writeFailure("missing_template_or_output");
  }

  std::string configText = words.get("--config-json");
  if (std::string file = words.get("--config-file"); !file.empty() && fileExists(file)) {
    if (auto content = readFile(file)) configText = std::move(*content);
  }
  if (trimSpace(configText).empty()) return writeFailure("missing_config");
  if (auto links = checkPathLinks(getProjectRoot(), folder); !links) return writeFailure(links.error().code);
  if (!ensureDir(folder)) return writeFailure("output_folder_failed");
  auto parsed = parseJSON(configText);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return writeFailure("missing_config");
  const Json cfg = parsed->is_null() ? Json::object() : *parsed;

  TimePoint t = nowUTC();
  std::string now = formatUTC(t);
  std::string stamp = formatUTC(t);
  stamp = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + "-" + stamp.substr(11, 2) +
          stamp.substr(14, 2) + stamp.substr(17, 2);
  std::string epic = textOf(cfg, "epic");
  std::string outputBase = joinPath({folder, "orchestration-" + safeEpicName(epic) + "-" + stamp});

  auto read = readFile(templatePath);
  if (!read) return writeFailure("missing_template_or_output");
  // CR LF templates read as LF templates; the document is written with line feeds.
  std::string doc;
  doc.reserve(read->size());
  std::vector<std::string_view> templateLines = trimLines(*read);
  for (size_t i = 0; i < templateLines.size(); i++) {
    if (i) doc += '\n';
    doc += templateLines[i];
  }

  bool skipAutomate = false;
  int64_t maxParallel = 1;
  if (auto o = cfg.find("overrides"); o != cfg.end() && o->is_object()) {
    if (auto s = o->find("skipAutomate"); s != o->end() && s->is_boolean()) skipAutomate = s->get<bool>();
    if (auto m = o->find("maxParallel"); m != o->end() && m->is_number()) maxParallel = truncatedInt(*m);
    std::string block = format("overrides:\n  skipAutomate: %t\n  maxParallel: %d\n", {skipAutomate, maxParallel});
    doc = replacePattern(doc, R"((?m)^overrides:\n(?:(?:\s{2}.*\n)*))", block);
  }
  if (auto c = cfg.find("customInstructions"); c != cfg.end()) {
    doc = replacePattern(doc, R"((?m)^customInstructions:.*$)", "customInstructions: " + frontJSON(*c));
  }
  if (auto a = cfg.find("agentConfig"); a != cfg.end() && a->is_object()) {
    doc = replacePattern(doc, R"((?m)^agentConfig:\n(?:(?:\s{2}.*\n)*))", agentConfigBlock(*a));
  }

  auto valueOr = [&](const char* key, const Json& def) {
    auto it = cfg.find(key);
    return it != cfg.end() ? *it : def;
  };
  auto status = cfg.find("status");
  auto steps = cfg.find("stepsCompleted");
  const std::pair<const char*, Json> replacements[] = {
      {"epic", epic},
      {"epicName", textOf(cfg, "epicName")},
      {"storyRange", valueOr("storyRange", nullptr)},
      {"status", status != cfg.end() && status->is_string() ? *status : Json("READY")},
      {"currentStory", valueOr("currentStory", nullptr)},
      {"currentStep", valueOr("currentStep", nullptr)},
      {"stepsCompleted", steps != cfg.end() && steps->is_array() ? *steps : Json::array()},
      {"lastUpdated", now},
      {"createdAt", now},
      {"aiCommand", textOf(cfg, "aiCommand")},
      {"agentsFile", textOf(cfg, "agentsFile")},
      {"complexityFile", textOf(cfg, "complexityFile")},
  };
  for (const auto& [key, value] : replacements) {
    doc = replacePattern(doc, "(?m)^" + RE2::QuoteMeta(key) + ":.*$", std::string(key) + ": " + frontJSON(value));
  }
  // Where the front matter ends now, all values being escaped: the template's closing line.
  // Before it, inserted texts stay on their line and cannot close it early.
  size_t frontEnd = doc.starts_with("---") ? doc.find("---", 3) : std::string::npos;
  if (frontEnd == std::string::npos) frontEnd = 0;

  std::vector<std::string> stories;
  if (auto r = cfg.find("storyRange"); r != cfg.end() && r->is_array()) {
    for (const auto& el : *r) {
      if (el.is_string()) stories.push_back(el.get<std::string>());
    }
  }
  auto fill = [&](std::string_view part, bool front) {
    auto text = [&](std::string_view v) { return front ? oneLine(v) : std::string(v); };
    std::string joined, rows;
    for (size_t i = 0; i < stories.size(); i++) {
      if (i) joined += ", ", rows += '\n';
      joined += stories[i];
      rows += "| " + text(stories[i]) + " | ⏳ | ⏳ | ⏳ | ⏳ | ⏳ | pending |";
    }
    std::string out = fillPlaceholders(part, {{"{{epicName}}", text(textOf(cfg, "epicName"))},
                                              {"{{epic}}", text(epic)},
                                              {"{{storyRange}}", text(joined)},
                                              {"{{createdAt}}", now},
                                              {"{{overrides.skipAutomate}}", skipAutomate ? "true" : "false"},
                                              {"{{overrides.maxParallel}}", std::to_string(maxParallel)},
                                              {"{{customInstructions}}", text(textOf(cfg, "customInstructions"))}});
    out = replaceAll(out, "<!-- Progress rows will be appended here -->", rows);
    // The front matter held no "---" but its opening line; any there now came with a value.
    if (front) out = out.substr(0, 3) + escapeFenceHyphens(std::string_view(out).substr(3));
    return out;
  };
  doc = frontEnd ? fill(std::string_view(doc).substr(0, frontEnd), true) + fill(std::string_view(doc).substr(frontEnd), false)
                 : fill(doc, false);

  // Never over an existing document: two runs whose epics clean to the same name in the
  // same second each get their own file, the later one with "-2", "-3", ... added.
  for (int n = 1; n <= 1000; n++) {
    std::string outputPath = outputBase + (n == 1 ? "" : "-" + std::to_string(n)) + ".md";
    auto created = createFileExclusive(outputPath, doc);
    if (!created) return writeFailure("write_failed");
    if (*created) {
      writeJSON(Json{{"createdAt", now}, {"ok", true}, {"path", outputPath}});
      return 0;
    }
  }
  return writeFailure("write_failed");
}

Json validateStateIssues(std::string_view text) {
  using Value = std::variant<std::string, std::vector<std::string>>;
  std::map<std::string, Value, std::less<>> fm;
  std::vector<std::string>* list = nullptr;  // the key whose "- item" lines are being gathered
  LineCursor lines{frontmatterView(text)};
  std::string_view line;
  while (lines.next(line)) {
    std::string_view t = trimSpace(line);
    if (t.starts_with('#')) continue;
    if (!line.empty() && !isPatternSpace(line[0]) && line.find(':', 1) != std::string_view::npos) {
      size_t colon = line.find(':');
      std::string key(trimSpace(line.substr(0, colon)));
      std::string_view value = trimSpace(line.substr(colon + 1));
      if (!value.empty()) {
        fm[key] = unquoteScalar(value);
        list = nullptr;
      } else {
        list = &fm[key].emplace<std::vector<std::string>>();
      }
    } else if (list && t.starts_with('-')) {
      list->push_back(unquoteScalar(t.substr(1)));
    }
  }

  auto textValue = [&](std::string_view key) -> const std::string* {
    auto it = fm.find(key);
    return it == fm.end() ? nullptr : std::get_if<std::string>(&it->second);
  };
  auto missing = [&](std::string_view key) {
    auto it = fm.find(key);
    if (it == fm.end()) return true;
    if (auto s = std::get_if<std::string>(&it->second)) return trimSpace(*s).empty();
    return std::get<std::vector<std::string>>(it->second).empty();
  };
  RE2 dateT(R"(\d{4}-\d{2}-\d{2}T)");
  Json issues = Json::array();
  for (const char* key : {"epic", "epicName", "storyRange", "status", "lastUpdated", "aiCommand"}) {
    std::string_view k = key;
    if (missing(k)) {
      issues.push_back("Missing or empty " + std::string(k));
    } else if (k == "status") {
      const std::string* s = textValue(k);
      static constexpr std::string_view kStatuses[] = {"INITIALIZING", "READY", "IN_PROGRESS",
                                                       "PAUSED",       "COMPLETE", "ABORTED"};
      if (!s || std::find(std::begin(kStatuses), std::end(kStatuses), *s) == std::end(kStatuses)) {
        issues.push_back("Invalid status");
      }
    } else if (k == "lastUpdated") {
      const std::string* s = textValue(k);
      if (!s || !RE2::PartialMatch(*s, dateT)) issues.push_back("Invalid lastUpdated");
    }
  }
  return issues;
}

int cmdValidateState(const Words& words) {
  auto text = readStateOption(words);
  if (!text) return writeFailure("state_not_found");
  Json issues = validateStateIssues(*text);
  Json out{{"issues", issues}, {"ok", true}, {"structure", issues.empty() ? "ok" : "issues"}};
  writeJSON(out);
  return 0;
}

int cmdStateMetrics(const Words& words) {
  std::string path = words.get("--state");
  if (path.empty() || !fileExists(path)) return writeFailure("state_not_found");
  int64_t total = 0, completed = 0;
  MentionCounts mentions;
  bool inTable = false;
  // Walked in pieces of whole lines: a document of many megabytes is never held at once.
  auto read = readFileInPieces(path, [&](std::string_view piece) {
    size_t at = 0;
    size_t counted = 0;  // the mentions before this are counted
    while (at < piece.size()) {
      std::string_view rest = piece.substr(at);
      std::array<size_t, 8> bars;
      size_t n = 0;
      size_t nl;
      if (inTable && rest[0] == '|') {
        // A row (or a header): its bars and mentions found with its end, in one pass.
        countMentions(piece.substr(counted, at - counted), mentions);
        nl = scanRow(rest, bars, n, mentions);
        counted = std::min(piece.size(), at + nl + 1);
      } else {
        nl = rest.find('\n');
        if (nl == std::string_view::npos) nl = rest.size();
      }
      at += nl + 1;
      std::string_view line = rest.substr(0, nl);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("| Story ")) {
        inTable = true;
        continue;
      }
      if (!inTable) continue;
      if (!line.starts_with('|')) {
        inTable = false;
        continue;
      }
      size_t i = 1;
      while (i < line.size() && (line[i] == '-' || line[i] == ' ')) i++;
      if (i < line.size() && line[i] == '|') continue;  // separator row
      // Cells between bars: part 1 is the story, part 7 the status; a row needs eight parts.
      if (n < 7) continue;
      if (!hasNonSpace(line.substr(bars[0] + 1, bars[1] - bars[0] - 1))) continue;  // no story
      total++;
      size_t end = n == 8 ? bars[7] : line.size();
      std::string_view status = line.substr(bars[6] + 1, end - bars[6] - 1);
      if (containsNoCase(status, "done") || containsNoCase(status, "complete")) completed++;
    }
    countMentions(piece.substr(std::min(counted, piece.size())), mentions);
  });
  if (!read) return writeFailure("state_not_found");
  writeOut(format("{\"ok\":true,\"storiesCompleted\":%d,\"total\":%d,\"reviewCycles\":%d,\"escalations\":%d}\n",
                  {completed, total, mentions.reviewCycles, mentions.escalations}));
  return 0;
}

int cmdSprintCompare(const Words& words) {
  std::string statePath = words.get("--state"), sprintPath = words.get("--sprint");
  if (statePath.empty() || !fileExists(statePath)) return writeFailure("state_not_found");
  if (sprintPath.empty() || !fileExists(sprintPath)) return writeFailure("sprint_not_found");
  auto text = readFile(statePath);
  if (!text) return writeFailure("state_not_found");

  // The run's stories as every reader takes them, from the front matter only; the current
  // story is its last currentStory line that is set.
  std::string_view front = frontmatterView(*text);
  std::vector<std::string> range = storyRangeFromBlock(front);
  constexpr std::string_view kCurrent = "currentStory:";
  std::string current;
  LineCursor lines{front};
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with(kCurrent)) continue;
    // Decoded like every front-matter value, so it compares equal to the range's ids.
    std::string v = frontmatterScalar(line.substr(kCurrent.size()));
    if (!v.empty() && v != "null") current = std::move(v);
  }

  std::vector<std::string> toCheck = range;
  if (!current.empty()) {
    if (auto it = std::find(range.begin(), range.end(), current); it != range.end()) {
      toCheck.assign(range.begin(), it);
    }
  }
  auto sprint = readFile(sprintPath);
  if (!sprint) return writeFailure("sprint_not_found");
  // Each id as it stands, then in its key form, as sprint-status get looks it up; the file
  // is walked once for all of them.
  std::vector<SprintStatus> found = sprintStatusGetAll(*sprint, toCheck);
  Json checked = Json::array(), incomplete = Json::array();
  for (size_t i = 0; i < toCheck.size(); i++) {
    if (!found[i].done) incomplete.push_back(toCheck[i]);
    checked.push_back(toCheck[i]);
  }
  writeJSON(Json{{"checked", checked}, {"incomplete", incomplete}, {"ok", true}});
  return 0;
}

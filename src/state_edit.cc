// orchestrator-helper state-log and state-row: the two edits of a state document that the
// orchestrating agent makes after every step, a new action-log entry and a progress-table
// row's cells. Every other byte of the document stays as it was; the whole read-edit-write
// holds the document's lock, so that parallel edits are all kept.
#include <optional>

#include "commands.h"
#include "doc_lines.h"
#include "format.h"
#include "frontmatter.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "text.h"

namespace {

// An edit that failed updated nothing.
int failEdit(std::string_view code) { return writeFailure(code, {{"updated", Json::array()}}); }

// A value that would break its line; a table cell is also broken by a bar (the action
// log is no table, so its entries may hold one).
bool breaksLine(std::string_view v) { return v.find_first_of("\n\r") != std::string_view::npos; }
bool breaksCell(std::string_view v) { return v.find_first_of("\n\r|") != std::string_view::npos; }

// The document's text, read under its lock, or the failure answer's code.
struct LockedDoc {
  EditLock lock;
  std::string text;
};
std::expected<LockedDoc, std::string_view> readDoc(const Args& args) {
  if (args.empty()) return std::unexpected("file_not_found");
  if (auto links = checkPathLinks(getProjectRoot(), args[0]); !links) return std::unexpected(links.error().code);
  if (!fileExists(args[0])) return std::unexpected("file_not_found");
  auto lock = lockForEdit(args[0]);
  if (!lock) return std::unexpected("lock_failed");
  auto text = readFile(args[0]);
  if (!text) return std::unexpected("file_not_found");
  return LockedDoc{std::move(*lock), std::move(*text)};
}

int writeDoc(const std::string& path, const DocLines& doc, const Json& updated) {
  if (!writeFileAtomic(path, joinDocLines(doc))) return failEdit("write_failed");
  writeJSON(Json{{"ok", true}, {"updated", updated}});
  return 0;
}

// The positions of the cell bars of a table line; a bar escaped with a backslash belongs
// to its cell.
std::vector<size_t> cellBars(std::string_view line) {
  std::vector<size_t> bars;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '\\') {
      i++;
    } else if (line[i] == '|') {
      bars.push_back(i);
    }
  }
  return bars;
}

std::string_view cell(std::string_view line, const std::vector<size_t>& bars, size_t i) {
  return trimSpace(line.substr(bars[i] + 1, bars[i + 1] - bars[i] - 1));
}

}  // namespace

int orchestratorStateLog(const Words& args) {
  auto locked = readDoc(args.positional);
  if (!locked) return failEdit(locked.error());
  const std::string& text = locked->text;
  // The words after the file, so that an unquoted text is not cut at its first space.
  std::string entry;
  for (size_t i = 1; i < args.size(); i++) entry += (i > 1 ? " " : "") + args[i];
  if (trimSpace(entry).empty()) return failEdit("missing_text");
  if (breaksLine(entry)) return failEdit("invalid_value");
  DocLines doc = splitDocLines(text);
  size_t heading = 0;
  while (heading < doc.lines.size() && !doc.lines[heading].text.starts_with("## Action Log")) heading++;
  if (heading == doc.lines.size()) return failEdit("action_log_not_found");

  const std::string now = formatUTC(nowUTC());
  Json updated = Json::array({"actionLog"});
  // The front matter's lastUpdated line: the one its readers find.
  std::string_view fm = frontmatterView(text);
  for (size_t i = 0; i < heading && !fm.empty(); i++) {
    const char* at = doc.lines[i].text.data();
    if (at < fm.data() || at >= fm.data() + fm.size()) continue;
    if (doc.lines[i].text.starts_with("lastUpdated:")) {
      setDocLine(doc, i, "lastUpdated: " + mustJSON(Json(now)));
      updated.push_back("lastUpdated");
      break;
    }
  }
  // Newest first: the entry goes two lines below the heading, where its readers look,
  // after the one separating line (added when the heading has none).
  const bool separated = heading + 1 < doc.lines.size() && trimSpace(doc.lines[heading + 1].text).empty();
  if (!separated) insertDocLine(doc, heading + 1, "");
  insertDocLine(doc, heading + 2, "* " + now + " " + entry);
  return writeDoc(args[0], doc, updated);
}

int orchestratorStateRow(const Words& args) {
  auto locked = readDoc(args.positional);
  if (!locked) return failEdit(locked.error());
  const std::string& text = locked->text;
  if (args.size() < 2 || trimSpace(args[1]).empty()) return failEdit("missing_story");
  const std::vector<std::string> sets = args.every("--set");
  if (sets.empty()) return failEdit("missing_set");
  for (const std::string& pair : sets) {
    if (pair.find('=') == std::string::npos || breaksCell(pair)) return failEdit("invalid_value");
  }
  DocLines doc = splitDocLines(text);
  size_t header = 0;
  while (header < doc.lines.size() && !doc.lines[header].text.starts_with("| Story ")) header++;
  if (header == doc.lines.size()) return failEdit("progress_table_not_found");
  std::string_view head = doc.lines[header].text;
  std::vector<size_t> headBars = cellBars(head);

  // The story's row: the first below the separator whose first cell is the story id; the
  // table ends at the first line that does not begin with a bar.
  std::optional<size_t> row;
  const std::string_view story = trimSpace(args[1]);
  for (size_t i = header + 2; i < doc.lines.size() && doc.lines[i].text.starts_with('|'); i++) {
    std::vector<size_t> bars = cellBars(doc.lines[i].text);
    if (bars.size() > 1 && cell(doc.lines[i].text, bars, 0) == story) {
      row = i;
      break;
    }
  }
  if (!row) return failEdit("story_not_found");

  std::string line(doc.lines[*row].text);
  Json updated = Json::array();
  for (const std::string& pair : sets) {
    size_t eq = pair.find('=');
    std::string_view column = trimSpace(std::string_view(pair).substr(0, eq));
    std::optional<size_t> col;
    for (size_t c = 0; c + 1 < headBars.size() && !col; c++) {
      if (equalFold(cell(head, headBars, c), column)) col = c;
    }
    std::vector<size_t> bars = cellBars(line);
    if (!col || *col + 1 >= bars.size()) {
      std::vector<std::string_view> titles;
      for (size_t c = 0; c + 1 < headBars.size(); c++) titles.push_back(cell(head, headBars, c));
      writeErr(col ? format("the row of %s has no cell under %q\n", {story, column})
                   : format("no column %q; the table's columns: %s\n", {column, joinWords(titles)}));
      return failEdit("column_not_found");
    }
    line.replace(bars[*col] + 1, bars[*col + 1] - bars[*col] - 1, " " + pair.substr(eq + 1) + " ");
    updated.push_back(cell(head, headBars, *col));
  }
  setDocLine(doc, *row, std::move(line));
  return writeDoc(args[0], doc, updated);
}

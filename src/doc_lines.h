// A document edited line by line: the lines that are not changed keep every byte,
// their own line ends (LF, CR LF, or none on the last line) included.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct DocLine {
  std::string_view text;  // without its line end
  std::string_view end;   // "\n", "\r\n" or "" (the last line of a text without a final line feed)
};

struct DocLines {
  std::vector<DocLine> lines;
  std::deque<std::string> owned;  // the texts of changed and inserted lines, which `lines` views
};

// `text` must outlive the result.
DocLines splitDocLines(std::string_view text);
void setDocLine(DocLines& doc, size_t index, std::string text);
// Inserts before `index` (at the end when index is the line count). The new line ends as
// its neighbours do; a line added after a last line without line end gives that line one.
void insertDocLine(DocLines& doc, size_t index, std::string text);
// With `plainEnds`, every line end is written as a line feed (carriage returns dropped).
std::string joinDocLines(const DocLines& doc, bool plainEnds = false);

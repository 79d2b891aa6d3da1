/*
 * Splits a text into views of lines and line ends that together cover every byte, so joining them
 * unchanged gives the text back. Edited texts live in a deque because appending to it leaves
 * earlier strings in place, which keeps their views valid; a copied DocLines would still view the
 * strings of its source.
 */
#include "doc_lines.h"

#include <cstddef>

DocLines splitDocLines(std::string_view text) {
  DocLines doc;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    // A carriage return belongs to the line end only before a line feed: "a\r\n" is cut at 1,
    // while a final "a\r" keeps it as text.
    size_t cut = stop > pos && text[stop - 1] == '\r' && nl != std::string_view::npos ? stop - 1 : stop;
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    doc.lines.push_back({text.substr(pos, cut - pos), text.substr(cut, next - cut)});
    pos = next;
  }
  return doc;
}

void setDocLine(DocLines& doc, size_t index, std::string text) {
  doc.lines[index].text = doc.owned.emplace_back(std::move(text));
}

namespace {

std::string_view endLike(const DocLines& doc, size_t index) {
  // For index 0 the subtraction wraps to the largest size_t, which the bounds check rejects.
  for (size_t i : {index, index - 1}) {
    if (i < doc.lines.size() && !doc.lines[i].end.empty()) return doc.lines[i].end;
  }
  return "\n";
}

}  // namespace

void insertDocLine(DocLines& doc, size_t index, std::string text) {
  std::string_view end = endLike(doc, index);
  if (index == doc.lines.size() && index > 0 && doc.lines[index - 1].end.empty()) {
    // The old last line gets the line end it lacked; the new one takes its place as the last.
    doc.lines[index - 1].end = end;
    end = "";
  }
  doc.lines.insert(doc.lines.begin() + std::ptrdiff_t(index), {doc.owned.emplace_back(std::move(text)), end});
}

std::string joinDocLines(const DocLines& doc, bool plainEnds) {
  size_t size = 0;
  for (const auto& l : doc.lines) size += l.text.size() + l.end.size();
  std::string out;
  out.reserve(size);
  for (const auto& l : doc.lines) {
    out += l.text;
    out += plainEnds && !l.end.empty() ? std::string_view("\n") : l.end;
  }
  return out;
}

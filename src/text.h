// Text helpers: UTF-8 decoding, Unicode white space, lower-casing and case folding,
// line splitting and strict decimal parsing. All operate on UTF-8 byte strings.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One decoded code point; `rune` is -1 when the bytes at that place are not valid UTF-8
// (then `size` is 1, so the caller can step over the bad byte).
struct Rune {
  int32_t rune;
  size_t size;
};
Rune decodeRune(std::string_view s, size_t pos);
void appendRune(std::string& out, int32_t r);

bool isSpaceRune(int32_t r);  // Unicode White_Space
// The white space of the patterns' \s: space, tab, line feed, form feed, carriage return.
inline bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Options for the fixed patterns over documents (headings, key lines, sprint entries):
// byte-wise, so that a byte that is not UTF-8 (a Windows-1252 quote) cannot hide a line
// from a pattern; compile errors are not logged.
RE2::Options bytePatternOptions();
std::string_view trimSpace(std::string_view s);
std::vector<std::string> fields(std::string_view s);  // split at runs of white space

std::string toLower(std::string_view s);  // simple Unicode lower-casing; bad bytes kept
// An event name in camel case as a code word: StopFailure -> stop_failure (ASCII capitals only).
std::string snakeCase(std::string_view name);
bool equalFold(std::string_view a, std::string_view b);  // simple Unicode case folding

// Splits at every line feed and strips all carriage returns ending each line.
// Empty text gives one empty line; a final line feed gives a final empty line.
// The lines are views into `text`, which must outlive them.
std::vector<std::string_view> trimLines(std::string_view text);

// The same lines one at a time, for scans that stop at their answer:
//   LineCursor c{text}; std::string_view line; while (c.next(line)) ...
struct LineCursor {
  std::string_view rest;
  bool done = false;
  bool next(std::string_view& line);
};

// The first `max` lines of `text` (as trimLines splits them) joined with line feeds;
// `count` gets how many were kept.
std::string firstLines(std::string_view text, size_t max, size_t* count = nullptr);

bool contains(std::string_view s, std::string_view part);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// The text as one single-quoted shell word, a quote inside written '\''. bash and zsh
// read it back exactly; fish too, unless the text holds a backslash.
std::string singleQuote(std::string_view s);

// Optional "+" or "-", then one or more ASCII digits, nothing else. Values outside the
// signed 64-bit range are not integers here.
std::optional<int64_t> parseDecimal(std::string_view s);
bool isDecimal(std::string_view s);
// The text as a decimal integer, 0 when it is not one, clamped to the 64-bit range.
int64_t mustAtoi(std::string_view s);

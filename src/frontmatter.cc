/*
 * Finds values in the block between the first two "---" of a document and decodes them. Lookups go
 * line by line through the view from frontmatterView and stop at the first match; those given a
 * path read the whole file first and treat a failed read as no value. Two decoders serve different
 * notations: frontmatterScalar expects JSON string literals, while unquoteScalar also accepts
 * single quotes and escapes such as \x41. The view points into the caller's text and must not
 * outlive it.
 */
#include "frontmatter.h"

#include <re2/re2.h>

#include "fs.h"
#include "json.h"
#include "text.h"

std::string_view frontmatterView(std::string_view text) {
  if (!text.starts_with("---")) return {};
  std::string_view rest = text.substr(3);
  // The closing fence need not start a line: in "---\na: b---c" the block is just "a: b".
  size_t close = rest.find("---");
  if (close == std::string_view::npos) return {};
  std::string_view fm = rest.substr(0, close);
  if (fm.starts_with('\n')) fm.remove_prefix(1);
  return fm;
}

std::string extractFrontmatter(std::string_view text) { return std::string(frontmatterView(text)); }

std::string escapeFenceHyphens(std::string_view quoted) {
  std::string out;
  out.reserve(quoted.size());
  size_t run = 0;
  for (char c : quoted) {
    run = c == '-' ? run + 1 : 0;
    if (run == 3) {
      out += "\\u002d";
      run = 0;
    } else {
      out += c;
    }
  }
  return out;
}

// Calls `match` on each front-matter line of the text until it gives a value.
template <typename F>
static std::string scanFrontmatter(std::string_view text, F match) {
  LineCursor lines{frontmatterView(text)};
  std::string_view line;
  while (lines.next(line)) {
    // An empty value is still a match and ends the scan, so a later line with the same key is not
    // looked at.
    if (auto v = match(line)) return std::move(*v);
  }
  return "";
}

template <typename F>
static std::string scanFrontmatterFile(const std::string& path, F match) {
  auto content = readFile(path);
  if (!content) return "";
  return scanFrontmatter(*content, match);
}

std::string frontmatterScalar(std::string_view raw) {
  std::string_view v = trimSpace(raw);
  // The system writes these values with its JSON encoder, so a complete string literal is
  // decoded (R\u0026D reads back as R&D); anything else only loses its quotes.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    // Quotes at both ends do not prove a single literal: `"a" and "b"` fails to parse and falls
    // through to the stripping below, which gives `a" and "b`.
    if (auto parsed = parseJSON(v); parsed && parsed->is_string()) return parsed->get<std::string>();
  }
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

std::string frontmatterValue(std::string_view text, std::string_view key) {
  return scanFrontmatter(text, [&](std::string_view l) -> std::optional<std::string> {
    // The length test guards the index after it, and the colon must follow directly, so the key
    // `epic` does not match `epicTitle: x`.
    if (l.size() <= key.size() || !l.starts_with(key) || l[key.size()] != ':') return std::nullopt;
    return frontmatterScalar(l.substr(key.size() + 1));
  });
}

std::string findFrontmatterValue(const std::string& path, std::string_view key) {
  auto content = readFile(path);
  if (!content) return "";
  return frontmatterValue(*content, key);
}

std::string findFrontmatterValueCase(const std::string& path, std::string_view key) {
  return scanFrontmatterFile(path, [&](std::string_view l) -> std::optional<std::string> {
    // Only the first colon separates, so a value may contain more of them.
    size_t colon = l.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!equalFold(trimSpace(l.substr(0, colon)), key)) return std::nullopt;
    return unquoteScalar(l.substr(colon + 1));
  });
}

static int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one character or escape at `pos` of a literal quoted with `q`; appends it.
static bool decodeChar(std::string_view s, size_t& pos, char q, std::string& out) {
  char c = s[pos];
  if (c == q && q == '\'') return false;
  if (c == '"' && q == '"') return false;
  if (c != '\\') {
    Rune r = decodeRune(s, pos);
    out.append(s.substr(pos, r.size));
    pos += r.size;
    return true;
  }
  // A backslash at the very end escapes nothing and makes the literal invalid.
  if (++pos >= s.size()) return false;
  c = s[pos++];
  // Needs exactly `n` hex digits and moves `pos` only once all of them have been read.
  auto hexRun = [&](int n, uint32_t& v) {
    if (pos + size_t(n) > s.size()) return false;
    v = 0;
    for (int i = 0; i < n; i++) {
      int h = hexVal(s[pos + size_t(i)]);
      if (h < 0) return false;
      v = v * 16 + uint32_t(h);
    }
    pos += size_t(n);
    return true;
  };
  uint32_t v = 0;
  switch (c) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \' fails inside double quotes.
      if (c != q) return false;
      out += c;
      return true;
    case 'x':
      if (!hexRun(2, v)) return false;
      out += char(v);
      return true;
    case 'u':
    case 'U':
      if (!hexRun(c == 'u' ? 4 : 8, v)) return false;
      // Surrogates and values above the Unicode range have no valid UTF-8 form.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      appendRune(out, int32_t(v));
      return true;
    default:
      // An octal escape takes exactly three digits: \101 runs through 1 and 8 to 65, the letter A,
      // while \400 comes to 256 and is rejected.
      if (c < '0' || c > '7') return false;
      v = uint32_t(c - '0');
      for (int i = 0; i < 2; i++) {
        if (pos >= s.size() || s[pos] < '0' || s[pos] > '7') return false;
        v = v * 8 + uint32_t(s[pos++] - '0');
      }
      if (v > 255) return false;
      out += char(v);
      return true;
  }
}

static std::optional<std::string> decodeQuoted(std::string_view s) {
  char q = s.front();
  std::string_view body = s.substr(1, s.size() - 2);
  std::string out;
  size_t pos = 0;
  size_t count = 0;
  while (pos < body.size()) {
    if (!decodeChar(body, pos, q, out)) return std::nullopt;
    count++;
  }
  // Single quotes hold exactly one character or escape, so 'abc' fails here and unquoteScalar then
  // merely removes its quotes.
  if (q == '\'' && count != 1) return std::nullopt;
  return out;
}

std::string unquoteScalar(std::string_view text) {
  std::string_view t = trimSpace(text);
  // A lone quote is no pair; returning here also keeps the length arithmetic below from going
  // under zero.
  if (t.size() < 2) return std::string(t);
  char first = t.front(), last = t.back();
  if (first != last || (first != '"' && first != '\'')) return std::string(t);
  if (auto decoded = decodeQuoted(t)) return *decoded;
  return std::string(t.substr(1, t.size() - 2));
}

// All or nothing: one element that is not a string discards the whole list. `[]` gives an empty
// list, which differs from no list.
std::optional<std::vector<std::string>> parseStringListLiteral(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (t.empty()) return std::nullopt;
  auto parsed = parseJSON(t);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& el : *parsed) {
    if (!el.is_string()) return std::nullopt;
    out.push_back(el.get<std::string>());
  }
  return out;
}

// Counts matches that do not overlap. With `x*` on "ax" there is an empty match at 0 and "x" at 1;
// the empty one at 2 touches the end of the previous match and is left out, so the result is 2. An
// invalid pattern gives 0.
int64_t countMatches(std::string_view text, std::string_view pattern) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
  if (!re.ok()) return 0;
  re2::StringPiece input(text.data(), text.size());
  int64_t count = 0;
  size_t pos = 0;
  size_t prevEnd = std::string_view::npos;
  while (pos <= text.size()) {
    re2::StringPiece m;
    // Searches the whole text from `pos` instead of a cut-off rest, so that `^` does not match
    // anew at each starting position.
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    size_t b = size_t(m.data() - text.data());
    size_t e = b + m.size();
    if (!(m.empty() && b == prevEnd)) {
      count++;
      prevEnd = e;
    }
    if (!m.empty()) {
      pos = e;
    } else {
      if (b >= text.size()) break;
      pos = b + decodeRune(text, b).size;  // step over one character after an empty match
    }
  }
  return count;
}

/*
 * Walks UTF-8 byte strings one code point at a time for trimming, word splitting, lower-casing and
 * caseless comparison, and handles line splitting, replacement and decimal parsing bytewise. The
 * code-point loops step by the size decodeRune returns, which is at least 1, so malformed input
 * cannot stall them. Functions that return a string_view point into the caller's text, while those
 * that return strings hand back copies. Both decimal entry points share one parser and differ only
 * in how they treat a value beyond 64 bits.
 */
#include "text.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

RE2::Options bytePatternOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// `pos` must lie inside `s`, as the first byte is read unchecked. For E2 82 AC the lead byte gives
// 2, the next makes it 0x82 and the last 0x20AC, with size 3.
Rune decodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t left = s.size() - pos;
  unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  int need;
  int32_t r;
  int32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    // Stray continuation bytes end up here, as do C0 and C1, which could only begin overlong
    // forms, and F5 upward, which would exceed 0x10FFFF.
    return {-1, 1};
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (left < size_t(need) + 1) return {-1, 1};
  for (int i = 1; i <= need; i++) {
    if ((p[i] & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 has a valid shape but decodes to 0, below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, size_t(need) + 1};
}

void appendRune(std::string& out, int32_t r) {
  // Anything that is no encodable code point, -1 included, is written as U+FFFD, so the output
  // gains only valid UTF-8.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

// The -1 of a bad byte falls to the default and is no space, so trimming and splitting keep such
// bytes as text.
bool isSpaceRune(int32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Scans forward once, noting where the first non-space rune starts and the latest one ends: " a b
// " gives b = 1 and e = 4, hence "a b".
std::string_view trimSpace(std::string_view s) {
  size_t b = std::string_view::npos, e = 0;
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!isSpaceRune(r.rune)) {
      if (b == std::string_view::npos) b = i;
      e = i + r.size;
    }
    i += r.size;
  }
  if (b == std::string_view::npos) return s.substr(0, 0);
  return s.substr(b, e - b);
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    Rune r = decodeRune(s, i);
    if (isSpaceRune(r.rune)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

// Each capital after the start gets its own underscore, so a run is split up: HTTPError becomes
// h_t_t_p_error.
std::string snakeCase(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += char(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.rune < 0) {
      // Copied raw, because appendRune would turn it into U+FFFD.
      out += s[i];
    } else if (r.rune < 0x80) {
      out += char(r.rune >= 'A' && r.rune <= 'Z' ? r.rune + 32 : r.rune);
    } else {
      appendRune(out, utf8proc_tolower(r.rune));
    }
    i += r.size;
  }
  return out;
}

namespace {
struct FoldPair {
  int32_t from, to;
};
// Must stay sorted by `from`, since foldRune searches it by bisection.
constexpr FoldPair kSimpleFolding[] = {
#include "casefold_table.inc"
};
}  // namespace

// Unicode simple case folding: K and the Kelvin sign fold to k, ſ to s; İ and ı have no
// simple folding and stay themselves.
static int32_t foldRune(int32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  auto it = std::lower_bound(std::begin(kSimpleFolding), std::end(kSimpleFolding), r,
                             [](const FoldPair& p, int32_t v) { return p.from < v; });
  // lower_bound stops at the first entry not below `r`, which may belong to another rune, hence
  // the equality test.
  return it != std::end(kSimpleFolding) && it->from == r ? it->to : r;
}

// Each side advances by its own rune size, since equal runes can differ in length: k takes one
// byte, the Kelvin sign three. Comparing byte lengths first would therefore be wrong.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decodeRune(a, i), rb = decodeRune(b, j);
    if (ra.rune < 0 || rb.rune < 0) {
      // Two bad bytes match only when identical; a bad byte never matches a valid rune.
      if (ra.rune != rb.rune || a[i] != b[j]) return false;
    } else if (ra.rune != rb.rune && foldRune(ra.rune) != foldRune(rb.rune)) {
      return false;
    }
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

bool LineCursor::next(std::string_view& line) {
  if (done) return false;
  size_t nl = rest.find('\n');
  // Only a missing line feed ends the scan, so "a\n" yields "a" and then an empty line.
  if (nl == std::string_view::npos) {
    line = rest;
    done = true;
  } else {
    line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
  }
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

std::vector<std::string_view> trimLines(std::string_view text) {
  std::vector<std::string_view> lines;
  LineCursor c{text};
  std::string_view line;
  while (c.next(line)) lines.push_back(line);
  return lines;
}

std::string firstLines(std::string_view text, size_t max, size_t* count) {
  std::string out;
  size_t n = 0;
  LineCursor c{text};
  std::string_view line;
  while (n < max && c.next(line)) {
    if (n++) out += '\n';
    out += line;
  }
  if (count) *count = n;
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would match at `pos` forever without advancing.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Continues in the source behind the match, so inserted text is not searched again and
    // replacing a with aa ends.
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string singleQuote(std::string_view s) { return "'" + replaceAll(s, "'", "'\\''") + "'"; }

// Parses sign and digits; `clamped` reports a value beyond the 64-bit range (then clamped).
static std::optional<int64_t> parseDecimalClamped(std::string_view s, bool& clamped) {
  clamped = false;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars takes a sign of its own; here only digits may follow ours.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  // Unsigned, so that 2^63, the magnitude of the smallest int64_t, fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // from_chars consumes all the digits even when the value is out of range, so trailing junk is
  // still caught before clamping.
  if (end != s.data() + s.size()) return std::nullopt;  // something other than digits
  if (ec == std::errc::result_out_of_range) clamped = true;
  constexpr uint64_t maxPos = uint64_t(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: -9223372036854775808 is accepted, while the same digits
  // without the minus are clamped.
  if (!clamped && magnitude > maxPos + (neg ? 1 : 0)) clamped = true;
  if (clamped) return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  // Subtracting in unsigned arithmetic avoids the signed overflow that negating 2^63 would cause.
  return neg ? int64_t(0 - magnitude) : int64_t(magnitude);
}

std::optional<int64_t> parseDecimal(std::string_view s) {
  bool clamped;
  auto v = parseDecimalClamped(s, clamped);
  if (clamped) return std::nullopt;
  return v;
}

bool isDecimal(std::string_view s) { return parseDecimal(s).has_value(); }

// Ignores the clamp flag, so 99999999999999999999 gives the largest int64_t, while 12x gives 0.
int64_t mustAtoi(std::string_view s) {
  bool clamped;
  return parseDecimalClamped(s, clamped).value_or(0);
}

/*
 * Writes JSON values as text and turns text back into values, handing failures back as return
 * values. Writing goes through one recursive template, encode, which appends to a string and
 * returns false at a value it cannot express; the public writers differ in whether they answer
 * that with a placeholder or with nothing. Reading first scans the raw bytes for nesting and bad
 * UTF-8, then refuses or repairs the text before the library parses it. The record readers build
 * on findField and touch the caller's variable only on success.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "format.h"
#include "text.h"

namespace {

// Without a precision argument, to_chars gives the shortest digits that read back as the same
// double. A whole value loses its decimal point: 100.0 becomes 100, which parses back as an
// integer and no longer as a float.
std::optional<std::string> formatJSONNumber(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  double a = std::fabs(d);
  // These bounds also keep the text within buf: fixed notation of a value such as 1e300 would need
  // about 300 digits. Zero is excluded so that it stays in fixed form.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // to_chars writes at least two exponent digits (1e-07); the short form drops the zeros.
    size_t e = s.find('e');
    // Skips the 'e' and the sign that always follows it. For 1.5e-07, e is 3 and digits is 5; nz
    // stops at 6, one zero is erased and 1.5e-7 remains. The loop's bound keeps at least one
    // exponent digit.
    size_t digits = e + 2;
    size_t nz = digits;
    while (nz + 1 < s.size() && s[nz] == '0') nz++;
    s.erase(digits, nz - digits);
  }
  return s;
}

// Shared by the sorted and the ordered value types.
template <class J>
bool encode(std::string& out, const J& v, int indent, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(size_t(indent * d), ' ');
  };
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      out += "null";
      return true;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return true;
    case J::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return true;
    case J::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return true;
    case J::value_t::number_float: {
      auto s = formatJSONNumber(v.template get<double>());
      // A NaN or infinity fails the whole document, through every enclosing level. By then `out`
      // holds the part already written, so a caller must discard it on false.
      if (!s) return false;
      out += *s;
      return true;
    }
    case J::value_t::string:
      appendJSONString(out, v.template get_ref<const std::string&>());
      return true;
    case J::value_t::binary:
      return false;
    case J::value_t::array: {
      // Empty containers stay on one line even in the indented form.
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& el : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        if (!encode(out, el, indent, depth + 1)) return false;
      }
      if (indent) newline(depth);
      out += ']';
      return true;
    }
    case J::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      // Keys come out in the container's own order: by bytes for Json, by insertion for Record.
      // Nothing is sorted here.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(depth + 1);
        appendJSONString(out, it.key());
        out += indent ? ": " : ":";
        if (!encode(out, it.value(), indent, depth + 1)) return false;
      }
      if (indent) newline(depth);
      out += '}';
      return true;
    }
  }
  return false;
}

template <class J>
std::string compactOrEmpty(const J& v) {
  std::string out;
  if (!encode(out, v, 0, 0)) return "{}";
  return out;
}

}  // namespace

// Taking the object by value lets its members be moved instead of copied. The result is still a
// Record, so the order holds only because the sorted keys are inserted one after another; a key
// added later goes to the end.
Record asMap(Record obj) {
  if (!obj.is_object()) return obj;
  std::vector<std::pair<std::string, Record>> items;
  for (auto it = obj.begin(); it != obj.end(); ++it) items.emplace_back(it.key(), std::move(it.value()));
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Record out = Record::object();
  for (auto& [k, v] : items) out[k] = std::move(v);
  return out;
}

std::string mustJSON(const Json& v) { return compactOrEmpty(v); }
std::string mustJSON(const Record& v) { return compactOrEmpty(v); }
std::optional<std::string> encodeJSONIndent(const Json& v) {
  std::string out;
  if (!encode(out, v, 2, 0)) return std::nullopt;
  return out;
}
std::optional<std::string> encodeJSONIndent(const Record& v) {
  std::string out;
  if (!encode(out, v, 2, 0)) return std::nullopt;
  return out;
}
std::string mustJSONIndent(const Json& v) { return encodeJSONIndent(v).value_or("{}"); }
void writeJSON(const Json& v) { writeOut(mustJSON(v) + "\n"); }
void writeJSON(const Record& v) { writeOut(mustJSON(v) + "\n"); }

// `more` must be an object or null, because indexing any other type by key throws. Its own "ok"
// and "error" entries, if present, are overwritten.
int writeFailure(std::string_view code, Json more, int status) {
  more["ok"] = false;
  more["error"] = code;
  writeJSON(more);
  return status;
}

namespace {

// Follows a JSON text byte by byte, telling the bytes of string literals from the rest.
struct StringTracker {
  bool inString = false, escaped = false;
  // True when `c` stands outside every string literal and is no quote.
  bool outside(char c) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      return false;
    }
    if (c == '"') {
      inString = true;
      return false;
    }
    return true;
  }
};

// Whether arrays and objects nest deeper than kMaxJSONDepth anywhere in the text (brackets
// inside strings do not count), and whether the text holds bytes that are not UTF-8.
struct TextScan {
  bool tooDeep = false;
  bool badUTF8 = false;
};

// Works on text not yet known to be valid. Stray closing brackets can take depth below zero, but
// the parser rejects such text at the first of them. On excessive depth it returns at once, so
// badUTF8 then covers only the bytes before that point.
TextScan scanJSONText(std::string_view t) {
  TextScan scan;
  int depth = 0;
  StringTracker strings;
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      Rune r = decodeRune(t, i);
      if (r.rune < 0) scan.badUTF8 = true;
      i += r.size;
      // The multi-byte character used up any pending backslash without passing through the
      // tracker. Left set, the flag would make a closing quote right after it look escaped, and
      // later brackets would count as string content.
      strings.escaped = false;
      continue;
    }
    bool structural = strings.outside(char(c));
    i++;
    // The order of the tests matters: depth grows only for an opening bracket outside strings.
    // With a limit of 512, the 513th open level stops the scan.
    if (structural && (c == '[' || c == '{') && ++depth > kMaxJSONDepth) {
      scan.tooDeep = true;
      return scan;
    }
    if (structural && (c == ']' || c == '}')) depth--;
  }
  return scan;
}

}  // namespace

std::string toValidUTF8(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 16);
  for (size_t i = 0; i < t.size();) {
    Rune r = decodeRune(t, i);
    if (r.rune < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(t.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

namespace {

// Checks a JSON text without building a value, refusing nesting past kMaxJSONDepth.
struct ValidatingSax {
  // Objects and arrays share one depth count. Any callback that returns false makes sax_parse stop
  // and return false.
  int depth = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return ++depth <= kMaxJSONDepth; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return --depth >= 0; }
  bool start_array(std::size_t) { return ++depth <= kMaxJSONDepth; }
  bool end_array() { return --depth >= 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

// Two passes are needed because sax_parse reports validity but not where the object ended. For
// {"a":"}"} followed by other text the result is 9: the brace inside the string is skipped.
// Leading white space is refused.
std::optional<size_t> jsonObjectLength(std::string_view text) {
  if (!text.starts_with('{')) return std::nullopt;
  ValidatingSax sax;
  try {
    // Not strict: the text may go on after the object.
    if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, false)) {
      return std::nullopt;
    }
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // A valid object: its end is the brace that closes the first one, strings skipped.
  int depth = 0;
  // Counting curly braces alone is enough, since the first pass has proved that the square
  // brackets between them balance.
  StringTracker strings;
  for (size_t i = 0; i < text.size(); i++) {
    if (!strings.outside(text[i])) continue;
    if (text[i] == '{') depth++;
    if (text[i] == '}' && --depth == 0) return i + 1;
  }
  return std::nullopt;
}

std::expected<Json, std::string> parseJSON(std::string_view text) {
  TextScan scan = scanJSONText(text);
  if (scan.tooDeep) {
    return std::unexpected("nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels");
  }
  // Declared outside the branch because `text` may be pointed at it and must stay valid until the
  // parse is done.
  std::string repaired;
  if (scan.badUTF8) {
    repaired = toValidUTF8(text);
    text = repaired;
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<int64_t> jsonInt64(const Json& v) {
  // Unsigned first: the library counts unsigned values as integers too.
  if (v.is_number_unsigned()) {
    // The parser stores non-negative literals as unsigned, so this branch handles ordinary numbers
    // such as 5 as well. 9223372036854775808, one past the signed maximum, gives nothing instead
    // of wrapping to a negative.
    if (v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The pointer leads into `obj` and is good only while that object lives unchanged. Among several
// keys that differ only in case, the first in byte order wins: looking up "name" in
// {"Name":1,"NAME":2} finds "NAME".
const Json* findField(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), name)) return &i.value();
  }
  return nullptr;
}

static std::unexpected<std::string> wrongType(std::string_view name, std::string_view want) {
  return std::unexpected("field " + std::string(name) + ": want " + std::string(want));
}

// Success does not mean that the field was present, so the caller sets its default in `out`
// beforehand.
std::expected<void, std::string> readField(const Json& obj, std::string_view name, std::string& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return wrongType(name, "a text");
  out = v->get<std::string>();
  return {};
}

std::expected<void, std::string> readField(const Json& obj, std::string_view name, int64_t& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  // An integer field takes only integer literals (not 1.5 or 1e2) within the 64-bit range.
  if (auto n = jsonInt64(*v)) {
    out = *n;
    return {};
  }
  return wrongType(name, "an integer");
}

std::expected<void, std::string> readField(const Json& obj, std::string_view name, double& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  // Integer literals are accepted too and converted; beyond 2^53 they may lose precision.
  if (!v->is_number()) return wrongType(name, "a number");
  out = v->get<double>();
  return {};
}

std::expected<void, std::string> readField(const Json& obj, std::string_view name, bool& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return wrongType(name, "a boolean");
  out = v->get<bool>();
  return {};
}

std::expected<void, std::string> readField(const Json& obj, std::string_view name,
                                           std::vector<std::string>& out) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return wrongType(name, "a list of texts");
  // Collected aside so that a wrong element late in the list leaves `out` as it was. On success
  // the list replaces the old contents and is not appended to them.
  std::vector<std::string> list;
  for (const auto& el : *v) {
    if (!el.is_string()) return wrongType(name, "a list of texts");
    list.push_back(el.get<std::string>());
  }
  out = std::move(list);
  return {};
}

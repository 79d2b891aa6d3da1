#include "format.h"

#include <utf8proc.h>

#include <cstdio>
#include <vector>

#include "text.h"

// Decides by Unicode category, with the ASCII space as the only separator let through. A no-break
// space, controls, format characters and unassigned code points give false, so quote() escapes
// them.
static bool isPrintRune(int32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Writes the highest digit first, padded with zeros to `digits`: 0x1b with two digits gives "1b".
// Higher bits that do not fit are dropped.
static void appendHex(std::string& out, uint32_t v, int digits) {
  static const char hex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) out += hex[(v >> (4 * i)) & 0xF];
}

// %q, or with `json` %j: the same bytes wherever %q's are valid JSON, JSON's own escapes
// where they are not.
static void appendQuoted(std::string& out, std::string_view s, bool json) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.rune < 0) {
      if (json) {
        out += "\\ufffd";
      } else {
        out += "\\x";
        appendHex(out, static_cast<unsigned char>(s[i]), 2);
      }
      i += 1;
      continue;
    }
    switch (r.rune) {
      case '\a': out += json ? "\\u0007" : "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += json ? "\\u000b" : "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (r.rune < 0x20 || r.rune == 0x7F) {
          out += json ? "\\u00" : "\\x";
          appendHex(out, uint32_t(r.rune), 2);
        } else if (r.rune < 0x80 || isPrintRune(r.rune)) {
          out.append(s.substr(i, r.size));
        } else if (r.rune < 0x10000) {
          out += "\\u";
          appendHex(out, uint32_t(r.rune), 4);
        } else if (json) {  // as a UTF-16 surrogate pair
          uint32_t v = uint32_t(r.rune) - 0x10000;
          out += "\\u";
          appendHex(out, 0xD800 + (v >> 10), 4);
          out += "\\u";
          appendHex(out, 0xDC00 + (v & 0x3FF), 4);
        } else {
          out += "\\U";
          appendHex(out, uint32_t(r.rune), 8);
        }
    }
    i += r.size;
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s, false);
  return out;
}

void appendJSONString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.rune < 0) {
      // Each bad byte gets its own replacement, so two in a row give two.
      out += "\\ufffd";
      i += 1;
      continue;
    }
    switch (r.rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (r.rune < 0x20) {
          out += "\\u00";
          out += hex[r.rune >> 4];
          out += hex[r.rune & 0xF];
        } else {
          out.append(s.substr(i, r.size));
        }
    }
    i += r.size;
  }
  out += '"';
}

std::string quoteJSON(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendJSONString(out, s);
  return out;
}

std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); i++) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    const FmtArg* arg = next != args.end() ? &*next++ : nullptr;
    const auto* text = arg ? std::get_if<std::string_view>(&arg->v) : nullptr;
    const auto* num = arg ? std::get_if<int64_t>(&arg->v) : nullptr;
    const auto* flag = arg ? std::get_if<bool>(&arg->v) : nullptr;
    if ((verb == 's' || verb == 'v') && text) {
      out += *text;
    } else if (verb == 'q' && text) {
      out += quote(*text);
    } else if (verb == 'j' && text) {
      appendQuoted(out, *text, true);
    } else if ((verb == 'd' || verb == 'v') && num) {
      out += std::to_string(*num);
    } else if ((verb == 't' || verb == 'v') && flag) {
      out += *flag ? "true" : "false";
    } else {
      out += "%!";
      out += verb;
    }
  }
  return out;
}

// Writes by length, so a zero byte inside the text does not end it.
void writeOut(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void writeErr(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
}

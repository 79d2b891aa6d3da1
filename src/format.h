// Fixed-format output: the %q, %j, %t, %d, %s and %v verbs, implemented once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// A double-quoted text with backslash escapes: \a \b \f \n \r \t \v \\ \", printable
// characters kept, other control characters and bytes that are not UTF-8 as \xNN,
// other non-printable characters as \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view s);

// A JSON string as the encoder writes it: " \ and control characters escaped (\n \r \t,
// \u00XX for the others), < > & as \u003c \u003e \u0026, U+2028 and U+2029 escaped, and
// bytes that are not UTF-8 replaced by U+FFFD. Always valid JSON, whatever the bytes.
std::string quoteJSON(std::string_view s);
void appendJSONString(std::string& out, std::string_view s);

// One value for `format`: a text (for %s, %q, %v), an integer (%d) or a boolean (%t).
struct FmtArg {
  std::variant<std::string_view, int64_t, bool> v;
  FmtArg(std::string_view s) : v(s) {}
  FmtArg(const std::string& s) : v(std::string_view(s)) {}
  FmtArg(const char* s) : v(std::string_view(s)) {}
  FmtArg(int64_t n) : v(n) {}
  FmtArg(int n) : v(int64_t(n)) {}
  FmtArg(bool b) : v(b) {}
};

// Fills the verbs of `fmt` (%s, %v, %q, %j, %d, %t, %%) from `args` in order. %j is for
// the fixed-format JSON answers, whose bytes callers compare: exactly the bytes of %q
// wherever those are valid JSON (printable characters as they are, & < > among them;
// \b \f \n \r \t \\ \" and \uNNNN), and JSON's own escapes where they are not: \u0007
// for \a, \u000b for \v, \u00NN for the other control characters and DEL, a surrogate
// pair for a non-printable character beyond U+FFFF, and \ufffd for a byte that is not
// UTF-8; so always valid JSON, whatever the bytes. A verb without a matching argument, or
// of the wrong kind, is written as %!verb.
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args);

// Writes whole texts to standard output or the error stream.
void writeOut(std::string_view s);
void writeErr(std::string_view s);

/*
 * Small helpers over the C library, RE2 and the digest functions, most of them independent of each
 * other and none keeping state between calls. Failures travel as values: an errno, an error
 * string, an empty result or a default, rather than an exception. Two chains matter: ioReadAll
 * drives readToEnd and words its errno through errnoText, and extractJSONBlock tries
 * fencedJSONObject before falling back to the whole text. Logging formats its own timestamp
 * through nowUTC and formatLocal.
 */
#include "util.h"

#include <md5.h>
#include <sha2.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "format.h"
#include "text.h"

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Lower-cases only a lone leading capital, so "No such file" becomes "no such file", while a
  // text opening with two capitals is taken as an acronym and kept. Adding 32 is the ASCII
  // distance between the cases.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = char(s[0] + 32);
  return s;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  return Error{std::string(op) + " " + std::string(path) + ": " + errnoText(err)};
}

std::string md5Hex8(std::string_view input) {
  char hex[MD5_DIGEST_STRING_LENGTH];
  MD5Data(reinterpret_cast<const uint8_t*>(input.data()), input.size(), hex);
  // Eight hex digits keep 32 bits of the digest, so this suits short tags and distinct inputs can
  // share one.
  return std::string(hex, 8);
}

std::string sha256Hex(std::string_view input) {
  char hex[SHA256_DIGEST_STRING_LENGTH];
  SHA256Data(reinterpret_cast<const uint8_t*>(input.data()), input.size(), hex);
  return hex;
}

TimePoint nowUTC() { return std::chrono::system_clock::now(); }

int64_t unixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string formatUTC(TimePoint t) {
  // Civil time from the clock itself: gmtime_r and strftime would load the time zone file
  // first, which is most of a hook's run.
  using namespace std::chrono;
  // floor rounds towards the past, so half a second before the epoch gives 1969-12-31T23:59:59Z; a
  // truncating cast would give 1970 and could leave a negative time of day.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), (long long)hms.hours().count(), (long long)hms.minutes().count(),
                (long long)hms.seconds().count());
  return buf;
}

std::string formatLocal(TimePoint t, const char* strftimeFormat) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  // strftime returns 0 when the result and its terminator do not fit in 64 bytes, and the caller
  // then gets an empty string.
  size_t n = std::strftime(buf, sizeof buf, strftimeFormat, &tm);
  return std::string(buf, n);
}

int readToEnd(int fd, std::string& out, size_t chunk) {
  char buf[65536];
  // Larger requests are capped at the buffer. The chunk must not be 0, since read would then
  // return 0 and look like the end of the stream.
  chunk = std::min(chunk, sizeof buf);
  while (true) {
    ssize_t n = read(fd, buf, chunk);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

std::string ioReadAll(int fd, std::string* error) {
  std::string out;
  if (int e = readToEnd(fd, out, 4096); e != 0 && error) *error = "read: " + errnoText(e);
  return out;
}

void ioDiscardAll(int fd) {
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

void logf(bool enabled, const char* fmt, ...) {
  if (!enabled) return;
  va_list ap;
  va_start(ap, fmt);
  // The measuring pass uses up the list it is given, so it gets a copy and ap stays fresh for the
  // pass that writes.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string msg(n > 0 ? size_t(n) : 0, '\0');
  // The extra byte is for vsnprintf's terminator, which lands on the string's own closing null.
  if (n > 0) std::vsnprintf(msg.data(), msg.size() + 1, fmt, ap);
  va_end(ap);
  writeErr("[" + formatLocal(nowUTC(), "%H:%M:%S") + "] " + msg + "\n");
  std::fflush(stderr);
}

std::string envStr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int64_t envInt(const char* name, int64_t def) {
  return parseDecimal(envStr(name)).value_or(def);
}

int64_t parseContextInt(std::string_view context, std::string_view key) {
  // The search is unanchored: key "count" also matches inside "recount=7" and yields 7. Quiet
  // stops RE2 logging a malformed pattern, which simply gives 0.
  RE2 re(std::string(key) + "=([0-9]+)", RE2::Quiet);
  if (!re.ok()) return 0;
  re2::StringPiece digits;
  if (!RE2::PartialMatch(re2::StringPiece(context.data(), context.size()), re, &digits)) return 0;
  return mustAtoi(std::string_view(digits.data(), digits.size()));
}

// The leftmost match of (?s)```json\s*(\{.*?\})\s*``` (\s being [\t\n\f\r ]), found by a
// plain scan: the regex engine's capturing search costs more than the rest of a lookup.
std::optional<std::string_view> fencedJSONObject(std::string_view text) {
  constexpr std::string_view fence = "```json";
  for (size_t at = text.find(fence); at != std::string_view::npos; at = text.find(fence, at + 1)) {
    size_t open = at + fence.size();
    while (open < text.size() && isPatternSpace(text[open])) open++;
    if (open >= text.size() || text[open] != '{') continue;
    // The first closing brace after the opening one that a closing fence follows. When
    // there is none, no later fence can have one either.
    for (size_t close = text.find('}', open + 1); close != std::string_view::npos;
         close = text.find('}', close + 1)) {
      size_t after = close + 1;
      while (after < text.size() && isPatternSpace(text[after])) after++;
      // For a block holding {"a":{}}, the first brace is followed by another brace and is passed
      // over; the second is followed by the fence and ends the object. The result is a view into
      // text, valid only as long as text's storage.
      if (text.substr(after, 3) == "```") return text.substr(open, close - open + 1);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string extractJSONBlock(std::string_view text) {
  if (auto obj = fencedJSONObject(text)) return std::string(*obj);
  std::string_view t = trimSpace(text);
  // Only the outer braces are checked, not the JSON between them. The size test also keeps front
  // and back off an empty view.
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') return std::string(t);
  return "";
}

std::string defaultString(std::string_view value, std::string_view def) {
  return std::string(value.empty() ? def : value);
}

// Small shared pieces: the error value, hashing, time, environment numbers, logging,
// reading a stream, and the context and JSON-block readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A failure with a message, carried as a value.
struct Error {
  std::string message;
};

// Go-style message for a failed system call: "op path: reason" (reason lower-case).
Error sysError(std::string_view op, std::string_view path, int err);
std::string errnoText(int err);

std::string md5Hex8(std::string_view input);
// The SHA-256 digest of the bytes, in lower-case hexadecimal.
std::string sha256Hex(std::string_view input);

using TimePoint = std::chrono::system_clock::time_point;
TimePoint nowUTC();
std::string formatUTC(TimePoint t);  // YYYY-MM-DDTHH:MM:SSZ
int64_t unixSeconds(TimePoint t);   // whole seconds since the epoch
// Local time through strftime, for session names and log lines.
std::string formatLocal(TimePoint t, const char* strftimeFormat);

// The one read-to-end loop: appends what `fd` gives, in pieces of at most `chunk` bytes,
// until its end (0) or a read error (its errno; EAGAIN on a non-blocking fd with nothing
// more to give). EINTR is retried.
int readToEnd(int fd, std::string& out, size_t chunk);

// Reads fd to its end in pieces of at most 4096 bytes; on a read error returns what came
// before it and sets `error`.
std::string ioReadAll(int fd, std::string* error = nullptr);
// Reads fd to its end and keeps nothing: a fixed buffer, whatever the input's size.
void ioDiscardAll(int fd);

// When enabled, writes "[HH:MM:SS] message" (local time) to the error stream.
void logf(bool enabled, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The variable as a strict decimal integer, or `def` when unset, empty or not one.
int64_t envInt(const char* name, int64_t def);
// The variable's value, empty when unset.
std::string envStr(const char* name);

// Digits of the first match of key + "=([0-9]+)" in the context (key used as pattern
// text), 0 when none, the 64-bit maximum when too large.
int64_t parseContextInt(std::string_view context, std::string_view key);

// A fenced json block's object, else the whole trimmed text when it is braced, else "".
std::string extractJSONBlock(std::string_view text);
// The first fenced json block's object alone (the first step of extractJSONBlock).
std::optional<std::string_view> fencedJSONObject(std::string_view text);

std::string defaultString(std::string_view value, std::string_view def);

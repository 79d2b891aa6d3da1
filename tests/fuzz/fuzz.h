// Shared by the fuzz targets: an invariant check that aborts (so that libFuzzer, and the
// replay test, report the input), and a way to split one input into several texts.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// The input cut at its first `n - 1` NUL bytes into `n` parts (missing parts are empty).
inline std::vector<std::string_view> splitInput(const uint8_t* data, size_t size, size_t n) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  parts.push_back(in);
  parts.resize(n);
  return parts;
}

// The path of one file in a private folder, for targets that must go through a file;
// the file and its folder are removed when the process exits normally.
inline const std::string& fuzzTempFile() {
  static std::string dir, file;
  if (file.empty()) {
    // Inside QV_FUZZ_TMPDIR when given (bench/fuzz removes that folder, also after a
    // finding, when no exit handler runs), else memory-backed when the machine has it: a
    // file is written per input.
    std::string base = std::getenv("QV_FUZZ_TMPDIR") ? std::getenv("QV_FUZZ_TMPDIR") : "";
    std::string tmpl = base.empty() ? "/dev/shm/qv-fuzz-XXXXXX" : base + "/qv-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl.data());
    if (!made && base.empty()) {
      tmpl = "/tmp/qv-fuzz-XXXXXX";
      made = mkdtemp(tmpl.data());
    }
    if (!made) std::abort();
    dir = made;
    file = dir + "/input";
    std::atexit([] {
      unlink(file.c_str());
      rmdir(dir.c_str());
    });
  }
  return file;
}

inline void fuzzWriteFile(const std::string& path, std::string_view content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) std::abort();
  std::fclose(f);
}

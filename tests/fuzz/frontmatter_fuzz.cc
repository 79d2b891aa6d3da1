// Front matter and scalar reading: extraction gives a piece of the text, lookups of any key
// never fail, and scalar decoding of any text returns.
#include "frontmatter.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = splitInput(data, size, 2);
  std::string_view key = parts[0], text = parts[1];
  std::string_view fm = frontmatterView(text);
  FUZZ_CHECK(fm.empty() || (fm.data() >= text.data() && fm.data() + fm.size() <= text.data() + text.size()));
  FUZZ_CHECK(extractFrontmatter(text) == fm);
  std::string v = frontmatterValue(text, key);
  // Bytes that are not UTF-8 may come back as U+FFFD, three bytes each.
  FUZZ_CHECK(v.size() <= 3 * text.size());
  (void)frontmatterScalar(text);
  std::string u = unquoteScalar(text);
  (void)unquoteScalar(key);
  FUZZ_CHECK(u.size() <= 3 * text.size());
  if (key.size() < 64 && !key.empty()) {
    const std::string& path = fuzzTempFile();
    fuzzWriteFile(path, text);
    FUZZ_CHECK(findFrontmatterValue(path, key) == v);
    (void)findFrontmatterValueCase(path, key);
  }
  return 0;
}

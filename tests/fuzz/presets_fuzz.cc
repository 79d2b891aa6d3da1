// The presets file's reader and writer: a file that reads writes back as text that reads
// as the same presets (names, stamps, configurations and unknown keys alike) and writes
// again byte for byte the same; every key of the original object is still there, known
// keys under their own names.
#include "agent_config_cmds.h"
#include "fuzz.h"
#include "json.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = parsePresetsText(text);
  if (!file) return 0;
  auto written = renderPresetsFile(*file);
  if (!written) return 0;  // a number the encoder cannot write
  FUZZ_CHECK(written->ends_with("}\n"));
  auto again = parsePresetsText(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->version == file->version && again->unknown == file->unknown);
  FUZZ_CHECK(again->presets.size() == file->presets.size());
  for (size_t i = 0; i < file->presets.size(); i++) {
    const auto &a = file->presets[i], &b = again->presets[i];
    FUZZ_CHECK(a.name == b.name && a.createdAt == b.createdAt && a.config == b.config && a.unknown == b.unknown);
  }
  FUZZ_CHECK(renderPresetsFile(*again) == written);

  auto doc = parseJSON(text);
  auto out = parseJSON(*written);
  FUZZ_CHECK(out.has_value() && out->is_object());
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->items()) {
      FUZZ_CHECK(out->contains(key) || equalFold(key, "version") || equalFold(key, "presets"));
    }
  }
  return 0;
}

// The agent selection readers on any JSON text: the configuration and its resolution for
// every task, the complexity file, and the agents plan, whose rendered file reads back as
// the same plan; and the status checks' state-file readers on any file.
#include "fuzz.h"
#include "json.h"
#include "orchestrator_agents.h"
#include "status_checks.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = parseAgentConfigJSON(text)) {
    for (const char* level : {"low", "medium", "high", ""}) {
      for (const char* task : {"create", "dev", "auto", "review", "retro"}) {
        AgentChoice c = resolveAgentForTask(*config, level, task);
        FUZZ_CHECK(!c.primary.empty());
      }
    }
  }
  auto doc = parseJSON(text);
  if (doc) {
    (void)readComplexityFile(*doc);
    for (const auto& [k, v] : doc->is_object() ? doc->items() : Json::object().items()) {
      (void)parseAgentTaskMap(v);
      (void)normalizeFallbackValue(v);
    }
    if (auto plan = readAgentsPlan(*doc)) {
      auto rendered = renderAgentsPlan(*plan);
      FUZZ_CHECK(rendered.has_value());
      auto again = parseJSON(extractJSONBlock(*rendered));
      FUZZ_CHECK(again.has_value());
      auto plan2 = readAgentsPlan(*again);
      FUZZ_CHECK(plan2.has_value());
      FUZZ_CHECK(renderAgentsPlan(*plan2) == rendered);
    }
  }
  const std::string& path = fuzzTempFile();
  fuzzWriteFile(path, text);
  CodexState cs = codexLoadState(path);
  TmuxState ts = loadTmuxState(path);
  (void)cs;
  (void)ts;
  return 0;
}

// Agent configuration: fallback normalisation, resolution precedence, and strict reading
// of the complexity file and the agents plan.
#include "orchestrator_agents.h"

#include <gtest/gtest.h>

namespace {

// Pins down how a JSON agent configuration becomes a primary and a fallback agent for one task.
// Text goes through parseAgentConfigJSON, and resolveAgentForTask then looks in the complexity
// overrides, the per-task entries and the defaults, in that order, with a task's raw fallback
// reduced to text as normalizeFallbackValue does. That parser skips or blanks values of the wrong
// type, while readComplexityFile and readAgentsPlan take parsed JSON and refuse the whole document
// for one. The tests are mostly tables and share no state.
TEST(NormalizeFallbackValue, Kinds) {
  struct Case {
    // An empty optional stands for an absent value. It normalises to "" just as a number or an
    // object does, so the result alone can't tell absent from unusable.
    std::optional<Json> value;
    std::string want;
  };
  // Trimming and case folding serve the comparison only: "  NULL\t" matches null and gives
  // "false", while " codex " matches no such word and comes back with its spaces.
  const Case cases[] = {
      {std::nullopt, ""},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json("codex"), "codex"},
      {Json(" codex "), " codex "},  // kept untrimmed
      {Json("none"), "false"},
      {Json("  NULL\t"), "false"},
      {Json("False"), "false"},
      {Json("nonе"), "nonе"},  // Cyrillic e: not the word none
      {Json(""), ""},
      {Json(5), ""},
      {Json::object(), ""},
      {Json::array(), ""},
  };
  for (const auto& c : cases) {
    // The value is dumped only when present, since the first case holds an empty optional.
    EXPECT_EQ(normalizeFallbackValue(c.value), c.want) << (c.value ? c.value->dump() : "absent");
  }
}

TEST(ParseAgentConfigJSON, RejectsAllButObjects) {
  // The last text is a valid object followed by more characters, which must fail as a whole rather
  // than yield the object.
  for (const char* text : {"[]", "[1]", "\"x\"", "5", "true", "not json", "", "{\"a\":1} x"}) {
    EXPECT_FALSE(parseAgentConfigJSON(text).has_value()) << text;
  }
  // A bare null is the one non-object accepted: it acts like an empty configuration, so the
  // built-in agents apply.
  auto cfg = parseAgentConfigJSON("null");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->defaultPrimary, "claude");
  EXPECT_EQ(cfg->defaultFallback, "codex");
  EXPECT_TRUE(cfg->perTask.empty());
  EXPECT_TRUE(cfg->complexityOverrides.empty());
}

TEST(ParseAgentConfigJSON, DefaultsAndTaskMaps) {
  // The blank defaultPrimary falls through to the "primary" key, which gives codex. There is no
  // "fallback" key to do the same for the boolean defaultFallback, so the built-in codex remains.
  auto cfg = parseAgentConfigJSON(R"({"defaultPrimary": "", "primary": "codex", "defaultFallback": false,
      "perTask": {"dev": {"primary": 3, "fallback": null}, "auto": "codex", "x": {}},
      "complexityOverrides": {"high": {}, "Low": {"dev": {"fallback": 0}}},
      "high": {"dev": {"primary": "codex"}}, "low": {"dev": {"primary": "codex"}}, "medium": {"dev": 1}})");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->defaultPrimary, "codex");
  EXPECT_EQ(cfg->defaultFallback, "codex");  // a boolean does not count for the default
  // Non-object entries are skipped; empty ones kept; null fallback is absent.
  ASSERT_EQ(cfg->perTask.size(), 2u);
  // The number 3 is no usable name, so the primary reads as empty, but the entry itself stays.
  EXPECT_EQ(cfg->perTask.at("dev").primary, "");
  EXPECT_FALSE(cfg->perTask.at("dev").fallback.has_value());
  EXPECT_TRUE(cfg->perTask.contains("x"));
  // complexityOverrides' own "high" (empty) wins over the top-level one; the top-level
  // "low" applies since only "Low" is present; "medium" has no usable entry.
  ASSERT_EQ(cfg->complexityOverrides.size(), 3u);
  EXPECT_TRUE(cfg->complexityOverrides.at("high").empty());
  EXPECT_EQ(cfg->complexityOverrides.at("low").at("dev").primary, "codex");
  // The parser keeps the fallback as raw JSON. Resolution needs that to tell an absent fallback
  // from one that is present but unusable.
  EXPECT_EQ(*cfg->complexityOverrides.at("Low").at("dev").fallback, Json(0));
  EXPECT_FALSE(cfg->complexityOverrides.contains("medium"));
}

// Complexity and task are looked up exactly as written, so an override under "High" does not serve
// "high".
TEST(ResolveAgentForTask, Precedence) {
  struct Case {
    std::string config;
    std::string complexity;
    std::string task;
    std::string primary;
    std::string fallback;
  };
  // The override for high names just a primary. For high and dev the primary is therefore claude
  // from the override, while the fallback still comes from perTask, where "none" becomes "false".
  const std::string perTaskNone =
      R"({"perTask": {"dev": {"primary": "codex", "fallback": "none"}}, "complexityOverrides": {"high": {"dev": {"primary": "claude"}}}})";
  // A task's own fallback is normalised but the default one is not: "none" under perTask gives
  // "false", whereas "none" as defaultFallback stays "none".
  const Case cases[] = {
      {"{}", "medium", "dev", "claude", "codex"},
      {R"({"defaultPrimary": "codex", "perTask": {"review": {"primary": "claude"}}})", "low", "review", "claude",
       "codex"},
      {R"({"defaultPrimary": "codex", "perTask": {"review": {"primary": "claude"}}})", "low", "dev", "codex", "codex"},
      {perTaskNone, "high", "dev", "claude", "false"},
      {perTaskNone, "medium", "dev", "codex", "false"},
      {perTaskNone, "high", "create", "claude", "codex"},
      {R"({"high": {"dev": {"primary": "codex"}}})", "high", "dev", "codex", "codex"},
      {R"({"high": {"dev": {"primary": "codex"}}, "complexityOverrides": {"high": {}}})", "high", "dev", "claude",
       "codex"},
      {R"({"complexityOverrides": {"High": {"dev": {"primary": "codex"}}}})", "high", "dev", "claude", "codex"},
      // A fallback present but unusable becomes codex, not the configured default.
      {R"({"defaultFallback": "claude", "perTask": {"dev": {"fallback": 5}}})", "medium", "dev", "claude", "codex"},
      {R"({"defaultFallback": "claude", "perTask": {"dev": {"fallback": ""}}})", "medium", "dev", "claude", "codex"},
      {R"({"defaultFallback": "claude", "perTask": {"dev": {"fallback": null}}})", "medium", "dev", "claude",
       "claude"},
      {R"({"defaultFallback": "none"})", "medium", "auto", "claude", "none"},
      {R"({"fallback": "claude", "primary": "codex"})", "medium", "auto", "codex", "claude"},
      {R"({"perTask": {"dev": {"fallback": true}}})", "medium", "dev", "claude", "true"},
      // Primary and fallback resolve independently; blanks fall through to the end.
      {R"({"perTask": {"dev": {"primary": "codex", "fallback": "claude"}}, "complexityOverrides": {"low": {"dev": {"fallback": false}}}})",
       "low", "dev", "codex", "false"},
      {R"({"defaultPrimary": "  ", "defaultFallback": "\t"})", "medium", "dev", "claude", "codex"},
      {R"({"perTask": {"dev": {"primary": " codex "}}})", "medium", "dev", " codex ", "codex"},
      {R"({"perTask": {"dev": {"fallback": "  "}}})", "medium", "dev", "claude", "codex"},
  };
  for (const auto& c : cases) {
    auto cfg = parseAgentConfigJSON(c.config);
    // Must be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(cfg.has_value()) << c.config;
    AgentChoice got = resolveAgentForTask(*cfg, c.complexity, c.task);
    EXPECT_EQ(got.primary, c.primary) << c.config << " " << c.complexity << " " << c.task;
    EXPECT_EQ(got.fallback, c.fallback) << c.config << " " << c.complexity << " " << c.task;
  }
}

TEST(ReadComplexityFile, StrictTypes) {
  // Field names match in any case here ("STORIES", "storyid", "Level"), and unknown keys such as
  // "extra" are ignored.
  auto ok = readComplexityFile(Json::parse(
      R"({"STORIES": [{"storyid": "1.1", "Title": "A", "complexity": {"Level": "High", "score": 3}, "extra": [1]},
                      null, {"storyId": "1.2", "complexity": null}], "version": 2})"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The null story keeps its place as a blank entry, so the positions still follow the file.
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].storyId, "1.1");
  EXPECT_EQ((*ok)[0].title, "A");
  // Matching field names loosely does not alter values: the level keeps its capital.
  EXPECT_EQ((*ok)[0].level, "High");
  EXPECT_EQ((*ok)[0].score, 3);
  EXPECT_EQ((*ok)[1].storyId, "");
  EXPECT_EQ((*ok)[2].level, "");
  // A null document and one without stories both give an empty list, not an error.
  EXPECT_TRUE(readComplexityFile(Json(nullptr)).value().empty());
  EXPECT_TRUE(readComplexityFile(Json::object()).value().empty());

  // Each text is valid JSON with one value of the wrong type, so the refusal comes from the reader
  // and not from parsing. A score of 2.5 fails because the score must be a whole number.
  for (const char* bad : {
           R"([])",
           R"({"stories": {}})",
           R"({"stories": [5]})",
           R"({"stories": [{"storyId": 1}]})",
           R"({"stories": [{"title": ["x"]}]})",
           R"({"stories": [{"complexity": "high"}]})",
           R"({"stories": [{"complexity": {"level": 2}}]})",
           R"({"stories": [{"complexity": {"score": 2.5}}]})",
           R"({"stories": [{"complexity": {"score": "2"}}]})",
       }) {
    EXPECT_FALSE(readComplexityFile(Json::parse(bad)).has_value()) << bad;
  }
}

TEST(ReadAgentsPlan, StrictTypes) {
  // Complexity is a plain string in the plan but an object in the complexity file; each reader
  // refuses the other's form.
  auto ok = readAgentsPlan(Json::parse(
      R"({"Version": "1.0.0", "epic": "3", "stories": [{"StoryId": "3.1", "complexity": "low",
          "Tasks": {"dev": {"Primary": "codex", "fallback": false}, "auto": null, "Review": {"fallback": null}}}]})"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->version, "1.0.0");
  ASSERT_EQ(ok->stories.size(), 1u);
  const auto& tasks = ok->stories[0].tasks;
  EXPECT_EQ(tasks.at("dev").primary, "codex");
  EXPECT_EQ(*tasks.at("dev").fallback, Json(false));
  // A null task still makes an entry, unlike in the agent configuration, where a non-object task
  // is dropped.
  EXPECT_TRUE(tasks.contains("auto"));
  EXPECT_FALSE(tasks.at("Review").fallback.has_value());
  EXPECT_FALSE(tasks.contains("review"));  // task names are matched exactly

  // A primary of false is refused, though a fallback of false was accepted above: the fallback may
  // hold a boolean, the primary may not.
  for (const char* bad : {
           R"({"stories": {}})",
           R"({"stories": ["3.1"]})",
           R"({"epic": 3})",
           R"({"stories": [{"complexity": {"level": "low"}}]})",
           R"({"stories": [{"tasks": []}]})",
           R"({"stories": [{"tasks": {"dev": "codex"}}]})",
           R"({"stories": [{"tasks": {"dev": {"primary": false}}}]})",
       }) {
    EXPECT_FALSE(readAgentsPlan(Json::parse(bad)).has_value()) << bad;
  }
}

}  // namespace

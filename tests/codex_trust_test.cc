// Codex's hook trust: the digest Codex keeps for a hook, and the line edit of config.toml
// that records it for session-hook's entries while keeping everything else of the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_trust.h"
#include "json.h"

namespace {

// Digests that codex-cli 0.177.4 reported for these hooks (its app-server's hooks/list,
// `currentHash`), so that the computation is held to Codex's own, not to itself.
TEST(CodexTrust, DigestIsCodexsOwn) {
  const std::string cmd = "echo SessionStart >> /var/tmp/qv-launch-codex/hooklog";
  struct Case {
    std::string event;
    Json group, handler;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"session_start", Json::object(), Json{{"type", "command"}, {"command", cmd}},
       "sha256:b1643770c6366cad78abab6d3c13c19a3caba14d8ceb00d6e186b09c576c253f"},
      {"session_start", Json::object(), Json{{"type", "command"}, {"command", cmd}, {"timeout", 10}},
       "sha256:77a268140abefcc95b419e3c856afbd17b743ec9976e1977c4d1750bbe2915a5"},
      {"session_start", Json{{"matcher", "startup"}}, Json{{"type", "command"}, {"command", cmd}},
       "sha256:d101eb19ca0727d8f9f0edc951738b336c8500abf429e5337ff55c8806017828"},
      {"stop", Json::object(), Json{{"type", "command"}, {"command", cmd}},
       "sha256:1bf00566912fc8b7e32a4a6212cf850b5b013534c46599f3460ee68924a4ae48"},
      {"stop", Json::object(), Json{{"type", "command"}, {"command", "a1"}, {"timeout", 5}},
       "sha256:af49058013fd28b4cfba5954de9ef0fd0bfd58a985c7b6c7f8c2031fc2afab73"},
      {"stop", Json::object(), Json{{"type", "command"}, {"command", "b2"}, {"statusMessage", "hi"}},
       "sha256:5efdb89f1f9f008c3546d716a7efa26f9f39c9a72016c9808784ceb9d5d42138"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codexHookTrustHash(c.event, c.group, c.handler), c.hash) << mustJSON(c.handler);
  }
  // What is no command hook has no digest.
  EXPECT_EQ(codexHookTrustHash("stop", Json::object(), Json{{"type", "prompt"}, {"command", "a"}}), "");
  EXPECT_EQ(codexHookTrustHash("stop", Json::object(), Json{{"type", "command"}}), "");
  EXPECT_EQ(codexEventKey("UserPromptSubmit"), "user_prompt_submit");
  EXPECT_EQ(codexEventKey("SessionEnd"), "session_end");
}

const std::vector<CodexTrust> kTrust = {{"/h/hooks.json:stop:0:0", "sha256:aa"},
                                        {"/h/hooks.json:session_start:1:0", "sha256:bb"}};

TEST(CodexTrust, RecordsTrustAndTheFeatureKeepingTheRest) {
  struct Case {
    std::string name, before, after;
  };
  const std::string tables = "\n[hooks.state.\"/h/hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:aa\"\n"
                             "\n[hooks.state.\"/h/hooks.json:session_start:1:0\"]\ntrusted_hash = \"sha256:bb\"\n";
  const std::vector<Case> cases = {
      {"empty", "", "[features]\nhooks = true\n" + tables},
      {"other settings and comments",
       "# mine\nmodel = \"m\" # the model\n[model_providers.x]\nbase_url = \"http://h\"",
       "# mine\nmodel = \"m\" # the model\n[model_providers.x]\nbase_url = \"http://h\"\n\n[features]\nhooks = true\n" +
           tables},
      {"a features table of other features",
       "[features]\nweb_search = true\n\n[tui]\nx = 1\n",
       "[features]\nhooks = true\nweb_search = true\n\n[tui]\nx = 1\n" + tables},
      {"hooks already on", "[ features ]\nhooks = true\n", "[ features ]\nhooks = true\n" + tables},
      {"a trust table with an old digest and one without a digest",
       "[hooks.state.\"/h/hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:00\" # old\n"
       "[hooks.state.\"/h/hooks.json:session_start:1:0\"]\n[features]\nhooks=true\n",
       "[hooks.state.\"/h/hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:aa\"\n"
       "[hooks.state.\"/h/hooks.json:session_start:1:0\"]\ntrusted_hash = \"sha256:bb\"\n[features]\nhooks=true\n"},
      // A multi-line string that holds what looks like tables is text, not tables.
      {"a multi-line string",
       "instructions = \"\"\"\n[features]\n[hooks.state.\"/h/hooks.json:stop:0:0\"]\n\"\"\"\n",
       "instructions = \"\"\"\n[features]\n[hooks.state.\"/h/hooks.json:stop:0:0\"]\n\"\"\"\n\n[features]\nhooks = true\n" +
           tables},
  };
  for (const auto& c : cases) {
    CodexConfigEdit e = recordCodexHookTrust(c.before, kTrust);
    EXPECT_EQ(e.problem, "") << c.name;
    EXPECT_EQ(e.text, c.after) << c.name;
    EXPECT_TRUE(e.changed) << c.name;
    EXPECT_FALSE(e.hooksDisabled) << c.name;
    // Once recorded, nothing more to do.
    CodexConfigEdit again = recordCodexHookTrust(e.text, kTrust);
    EXPECT_FALSE(again.changed) << c.name;
    EXPECT_EQ(again.text, e.text) << c.name;
  }
}

TEST(CodexTrust, LeavesWhatALineEditCannotKeepValid) {
  const std::vector<std::string> refused = {
      "hooks.state = {}\n",
      "hooks = { state = {} }\n",
      "[hooks]\nstate = { }\n",
      "[hooks]\nstate.\"/h/hooks.json:stop:0:0\".trusted_hash = \"sha256:00\"\n",
      "[hooks.state.'/h/hooks.json:stop:0:0']\ntrusted_hash = \"sha256:00\"\n",
      "[[hooks.state]]\n",
  };
  for (const auto& before : refused) {
    CodexConfigEdit e = recordCodexHookTrust(before, kTrust);
    EXPECT_NE(e.problem, "") << before;
    EXPECT_FALSE(e.changed) << before;
    EXPECT_EQ(e.text, before);
  }
  // Hooks turned off by the user stay off, and say so; the trust is still recorded.
  for (const std::string before : {"[features]\nhooks = false\n", "features.hooks = false\n"}) {
    CodexConfigEdit off = recordCodexHookTrust(before, kTrust);
    EXPECT_TRUE(off.hooksDisabled) << before;
    EXPECT_TRUE(off.text.starts_with(before)) << off.text;
    EXPECT_EQ(off.text.find("hooks = true"), std::string::npos) << off.text;
  }
}

}  // namespace

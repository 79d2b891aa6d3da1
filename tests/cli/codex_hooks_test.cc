// ensure-session-hooks --agent codex: the hooks file, and the trust of exactly those entries
// recorded in $CODEX_HOME/config.toml, so that Codex runs them (it runs no hook it has not
// trusted). With the real codex installed, a spawned `codex exec` then reports its events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "cli_helper.h"
#include "process.h"
#include "codex_trust.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "session_files.h"
#include "text.h"
#include "tmux.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

TEST(CodexHooks, TrustOfTheSessionHookIsRecorded) {
  TempDir dir;
  const std::string home = dir / "codex-home";
  const std::string hooks = home + "/hooks.json";
  const std::string config = home + "/config.toml";
  std::filesystem::create_directories(home);
  writeText(config, "# the user's own\nmodel = \"m\"\n");
  auto ensure = [&](std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"ensure-session-hooks", "--agent", "codex", "--settings", hooks};
    args.insert(args.end(), extra.begin(), extra.end());
    return quorvane(args, dir.path(), {{"CODEX_HOME", home}});
  };
  Result first = ensure();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  auto answer = parseJSON(first.out);
  ASSERT_TRUE(answer.has_value()) << first.out;
  EXPECT_EQ((*answer)["reason"], "created");
  EXPECT_EQ((*answer)["codexConfig"], config);
  EXPECT_EQ((*answer)["codexTrust"], "recorded");

  // Each entry's table holds the digest of the entry as the hooks file has it.
  auto settings = parseJSON(readText(hooks));
  ASSERT_TRUE(settings.has_value());
  std::string text = readText(config);
  EXPECT_TRUE(text.starts_with("# the user's own\nmodel = \"m\"\n")) << text;
  EXPECT_TRUE(contains(text, "\n[features]\nhooks = true\n")) << text;
  for (const char* event : {"SessionStart", "UserPromptSubmit", "Stop", "SessionEnd"}) {
    const Json& group = (*settings)["hooks"][event][0];
    std::string key = codexEventKey(event);
    std::string table = "[hooks.state.\"" + hooks + ":" + key + ":0:0\"]\ntrusted_hash = \"" +
                        codexHookTrustHash(key, group, group["hooks"][0]) + "\"\n";
    EXPECT_TRUE(contains(text, table)) << table << "\n" << text;
  }
  EXPECT_FALSE(contains(text, "stop_failure")) << "Codex has no StopFailure";

  Result again = ensure();
  EXPECT_TRUE(contains(again.out, "\"codexTrust\":\"already_recorded\"")) << again.out;
  EXPECT_EQ(readText(config), text);
  // A changed entry (another time-out) is trusted anew, in place.
  Result changed = ensure({"--timeout", "20"});
  EXPECT_TRUE(contains(changed.out, "\"codexTrust\":\"recorded\"")) << changed.out;
  std::string now = readText(config);
  EXPECT_NE(now, text);
  EXPECT_EQ(std::count(now.begin(), now.end(), '['), std::count(text.begin(), text.end(), '['));

  // A config that spells the trust tables otherwise is left alone, and the reason said.
  writeText(config, "[hooks]\nstate = {}\n");
  Result refused = ensure({"--timeout", "30"});
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(contains(refused.out, "\"codexTrust\":\"not_recorded\"")) << refused.out;
  EXPECT_TRUE(refused.err.starts_with("ensure-session-hooks: the hooks' trust is not recorded in " + config + ": "))
      << refused.err;
  EXPECT_EQ(readText(config), "[hooks]\nstate = {}\n");

  // A project's own hooks file: Codex reads it only in a project it trusts; its trust is
  // the user's to give, and nothing is written to config.toml for it.
  writeText(config, "");
  Result project = quorvane({"ensure-session-hooks", "--agent", "codex", "--settings", dir / "prj/.codex/hooks.json"},
                            dir.path(), {{"CODEX_HOME", home}});
  EXPECT_EQ(project.status, 0);
  EXPECT_FALSE(contains(project.out, "codexTrust")) << project.out;
  EXPECT_TRUE(contains(project.err, "only in a project it trusts")) << project.err;
  EXPECT_EQ(readText(config), "");
}

// The real codex, offline: with the trust recorded, `codex exec` in a spawned session runs
// session-hook for its SessionStart and UserPromptSubmit (it then waits for the network,
// and kill ends it). Without the trust it would run no hook at all.
TEST(CodexHooks, TheRealCodexRunsTheTrustedHooks) {
  std::string real = envStr("QUORVANE_REAL_CODEX");
  if (real.empty()) real = "/var/tmp/qv-real-agents/node_modules/.bin/codex";
  if (!fileExists(real)) GTEST_SKIP() << "no real codex at " << real << " (QUORVANE_REAL_CODEX): not tried";
  TmuxServer tmux;
  TmuxProject p(tmux, "cdxh");
  const std::string home = tmux.dir() + "/codex-home";
  std::filesystem::create_directories(home);
  writeText(home + "/config.toml",
            "model = \"gpt-test\"\nmodel_provider = \"offline\"\n[model_providers.offline]\nname = \"offline\"\n"
            "base_url = \"http://127.0.0.1:9/v1\"\nwire_api = \"responses\"\nenv_key = \"OFFLINE_KEY\"\n");
  const std::map<std::string, std::string> env{{"CODEX_HOME", home}, {"OFFLINE_KEY", "x"}, {"AI_AGENT", "codex"},
                                               {"PATH", dirName(real) + ":" + tmux.env().at("PATH")}};
  Result hooks = tmux.quorvane({"ensure-session-hooks", "--agent", "codex", "--settings", home + "/hooks.json"}, p.root, env);
  ASSERT_TRUE(contains(hooks.out, "\"codexTrust\":\"recorded\"")) << hooks.out << hooks.err;
  ASSERT_EQ(runCmd("git", {"init", "-q", p.root}).error, std::nullopt);
  Result s = tmux.quorvane({"tmux-wrapper", "spawn", "dev", "1", "1.1", "--agent", "codex", "--command",
                            "CODEX_HOME=" + home + " OFFLINE_KEY=x codex exec --sandbox workspace-write 'say hi'"},
                           p.root, env);
  ASSERT_EQ(s.status, 0) << s.err;
  std::string session(trimSpace(s.out));
  const std::string journal = sessionJournalFile(p.hash, session);
  bool ran = TmuxServer::waitUntil(
      [&] {
        std::string j = readFile(journal).value_or("");
        return contains(j, "\"event\":\"SessionStart\"") && contains(j, "\"event\":\"UserPromptSubmit\"");
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(ran) << readFile(journal).value_or("(no journal)") << "\n" << tmux.capture(session, -50);
  tmux.quorvane({"tmux-wrapper", "kill", session}, p.root);
}

}  // namespace

// orchestrator-helper get-epic-stories, check-epic-complete and check-blocking: the three
// sources in order, every answer of each action, empty lists as [].
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_helper.h"

namespace {

// A project with the two epic folders and the artifacts folder.
struct Project {
  // The two paths below are built from root by their default initializers, which run in
  // declaration order, so root has to stay the first member.
  TempDir root;
  std::string artifacts = root / "_kwel-output/implementation-artifacts";
  std::string docs = root / "docs/epics";
  Project() {
    std::filesystem::create_directories(artifacts);
    std::filesystem::create_directories(docs);
  }
  // Until a test calls this the project has no sprint status file, and lookups that the state file
  // does not settle go on to the epic file.
  void sprint(const std::string& text) const { writeText(artifacts + "/sprint-status.yaml", text); }
  // The range is pasted in as written, so a caller passes the whole bracketed list, quotes
  // included.
  void state(const std::string& name, const std::string& range) const {
    writeText(root / name, "---\nstatus: IN_PROGRESS\nstoryRange: " + range + "\n---\n\n# Run\n");
  }
  // The arguments are taken by value because the subcommand is inserted in front, and the caller's
  // case must keep its own list for the trace. The working folder and PROJECT_ROOT are both the
  // project, which lets cases name a state file simply as state.md.
  Result helper(std::vector<std::string> args) const {
    args.insert(args.begin(), "orchestrator-helper");
    return quorvane(args, root.path(), {{"PROJECT_ROOT", root.path()}});
  }
};

struct Case {
  std::vector<std::string> args;  // after "orchestrator-helper"
  std::string out;
  int status = 0;
  std::string err = "";
};

void expectAll(const Project& p, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result r = p.helper(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(GetEpicStories, SourcesInOrder) {
  Project p;
  writeText(p.docs + "/epic-3-pay.md", "## Epic 3: Pay\n### Story 3.1: a\n### Story 3.2: b\nSee 13.4, 3.5 and 3.1.\n");
  p.state("state.md", R"(["3.2","3.10","3.1","4.1","3.2"])");
  p.state("other-epic.md", R"(["4.1"])");
  std::filesystem::create_directory(p.root / "folder.md");
  const std::string fromEpicFile =
      "{\"count\":3,\"epic\":\"3\",\"ok\":true,\"source\":\"epic_file\",\"stories\":[\"3.1\",\"3.2\",\"3.5\"]}\n";
  expectAll(p, {
      {{"get-epic-stories", "3", "--state-file", "state.md"},
       "{\"count\":3,\"epic\":\"3\",\"ok\":true,\"source\":\"state_file\",\"stories\":[\"3.1\",\"3.2\",\"3.10\"]}\n"},
      // A state file without stories of the epic, a missing one, or a folder: the next source.
      {{"get-epic-stories", "3", "--state-file", "other-epic.md"}, fromEpicFile},
      {{"get-epic-stories", "3", "--state-file", "missing.md"}, fromEpicFile},
      {{"get-epic-stories", "3", "--state-file", "folder.md"}, fromEpicFile},
      {{"get-epic-stories", "3", "--state-file"}, fromEpicFile, 0,
       "--state-file stands last without its value, so it is ignored (--state-file path)\n"},
      {{"get-epic-stories", "3"}, fromEpicFile},
      {{"get-epic-stories", "4", "--state-file", "state.md", "--state-file", "other-epic.md"},
       "{\"count\":1,\"epic\":\"4\",\"ok\":true,\"source\":\"state_file\",\"stories\":[\"4.1\"]}\n"},
      {{"get-epic-stories", "7"}, "{\"count\":0,\"epic\":\"7\",\"error\":\"no_stories_found\",\"ok\":false}\n"},
      {{"get-epic-stories"}, "{\"error\":\"epic_number_required\",\"ok\":false}\n", 1},
  });

  // The sprint status file comes before the epic file and keeps its own order.
  p.sprint("development_status:\n  epic-3: in-progress\n  3-2-b: done\n  3-1-a: backlog\n  30-1-x: done\n");
  expectAll(p, {
      {{"get-epic-stories", "3"},
       "{\"count\":2,\"epic\":\"3\",\"ok\":true,\"source\":\"sprint_status\",\"stories\":[\"3-2-b\",\"3-1-a\"]}\n"},
      {{"get-epic-stories", "3", "--state-file", "state.md"},
       "{\"count\":3,\"epic\":\"3\",\"ok\":true,\"source\":\"state_file\",\"stories\":[\"3.1\",\"3.2\",\"3.10\"]}\n"},
  });
}

TEST(GetEpicStories, EpicFileMatchesWholeWordsOnly) {
  Project p;
  // The boundary is needed only in front of the number: 11.2, x1.3 and v1.5 drop out, while 1.4b
  // still gives 1.4. All digits after the dot are taken, so 1.60 is not cut to 1.6. This epic file
  // lies in the artifacts folder, the one in the test above in docs/epics.
  writeText(p.artifacts + "/epic-1-a.md", "Story 1.1, 11.2, x1.3, 1.4b, v1.5, 1.60 and 1.1 again\n");
  expectAll(p, {
      {{"get-epic-stories", "1"},
       "{\"count\":3,\"epic\":\"1\",\"ok\":true,\"source\":\"epic_file\",\"stories\":[\"1.1\",\"1.4\",\"1.60\"]}\n"},
  });
}

TEST(CheckEpicComplete, Answers) {
  Project p;
  // Gives two stories, 3.5 and 3.7, so 3.7 is the last one although it has no heading.
  // get-epic-stories, by contrast, skips such a number inside a longer one.
  writeText(p.docs + "/epic-3-pay.md", "### Story 3.5: e\nAfter 13.7 comes nothing.\n");
  p.state("state.md", R"(["3.1","3.2","3.3"])");
  // The start of the answer for a story outside the epic; each case appends its storyId. The epic
  // is printed as a number here, so "03" shows as 3, yet the story is compared with the text as
  // given, and 3.1 does not belong to "03".
  const std::string notInEpic = "{\"epic\":3,\"isLastStory\":false,\"ok\":true,\"reason\":\"story_not_in_epic\",";
  // epicStoryCount is present only when the story is the last one. A story id of just "3" is
  // accepted and is simply not the last.
  expectAll(p, {
      // 13.7 counts as 3.7 here: no word boundary in front.
      {{"check-epic-complete", "3", "3.5"},
       "{\"epic\":3,\"isLastStory\":false,\"lastInEpic\":\"3.7\",\"ok\":true,\"source\":\"epic_file\","
       "\"storyId\":\"3.5\"}\n"},
      {{"check-epic-complete", "3", "3.7"},
       "{\"epic\":3,\"epicStoryCount\":2,\"isLastStory\":true,\"lastInEpic\":\"3.7\",\"ok\":true,"
       "\"source\":\"epic_file\",\"storyId\":\"3.7\"}\n"},
      {{"check-epic-complete", "3", "3.3", "--state-file", "state.md"},
       "{\"epic\":3,\"epicStoryCount\":3,\"isLastStory\":true,\"lastInEpic\":\"3.3\",\"ok\":true,"
       "\"source\":\"state_file\",\"storyId\":\"3.3\"}\n"},
      // Text equality: 3.03 is not 3.3.
      {{"check-epic-complete", "3", "3.03", "--state-file", "state.md"},
       "{\"epic\":3,\"isLastStory\":false,\"lastInEpic\":\"3.3\",\"ok\":true,\"source\":\"state_file\","
       "\"storyId\":\"3.03\"}\n"},
      {{"check-epic-complete", "3", "4.1"}, notInEpic + "\"storyId\":\"4.1\"}\n"},
      {{"check-epic-complete", "03", "3.1"}, notInEpic + "\"storyId\":\"3.1\"}\n"},
      {{"check-epic-complete", "3", "3"},
       "{\"epic\":3,\"isLastStory\":false,\"lastInEpic\":\"3.7\",\"ok\":true,\"source\":\"epic_file\","
       "\"storyId\":\"3\"}\n"},
      {{"check-epic-complete", "8", "8.1"},
       "{\"epic\":8,\"isLastStory\":false,\"ok\":true,\"reason\":\"could_not_determine\",\"source\":\"fallback\","
       "\"storyId\":\"8.1\"}\n"},
      {{"check-epic-complete", "x", "x.1"},
       "{\"epic\":0,\"isLastStory\":false,\"ok\":true,\"reason\":\"could_not_determine\",\"source\":\"fallback\","
       "\"storyId\":\"x.1\"}\n"},
      {{"check-epic-complete", "3"}, "{\"error\":\"epic_number and story_id required\",\"ok\":false}\n", 1},
      {{"check-epic-complete"}, "{\"error\":\"epic_number and story_id required\",\"ok\":false}\n", 1},
  });

  // Only entries keyed in the id form count in the sprint status file; the file wins over
  // the epic file.
  p.sprint("development_status:\n  3.2: done\n  3.10:   review\n  3-11-x: backlog\n  # 3.12: done\nx 3.13: y\n");
  expectAll(p, {
      {{"check-epic-complete", "3", "3.10"},
       "{\"epic\":3,\"epicStoryCount\":2,\"isLastStory\":true,\"lastInEpic\":\"3.10\",\"ok\":true,"
       "\"source\":\"sprint_status\",\"storyId\":\"3.10\"}\n"},
  });
}

TEST(CheckBlocking, Answers) {
  Project p;
  // Stories 3.2 and 3.3 depend on 3.1, one with a bold label and the dotted id, the other with a
  // plain label and the dashed key with its title. Both must be found.
  writeText(p.docs + "/epic-3-pay.md",
            "## Epic 3: Pay\n"
            "### Story 3.1: Login\n"
            "### Story 3.2: b\n"
            "**Dependencies**: Story 3.1\n"
            "### Story 3.3: c\n"
            "Dependencies: 3-1-login\n"
            "### Story 3.4: d\n"
            "Dependencies: 3.10\n"
            "### Story 3.5: e\n"
            "Dependencies:\n"
            "- 3.4\n");
  // The story is already done, and the cases below still expect it to block: dependents decide,
  // not the status.
  writeText(p.artifacts + "/3-1-login.md", "---\nStatus: done\n---\n");
  // deps is JSON text with the quotes already in it, so an empty string gives the empty list [].
  auto answer = [](bool blocking, const std::string& deps, const std::string& epic, const std::string& reason,
                   const std::string& source, const std::string& story) {
    // The first piece has to be a std::string, since two plain character pointers cannot be added.
    return std::string("{\"blocking\":") + (blocking ? "true" : "false") + ",\"dependents\":[" + deps +
           "],\"epic\":\"" + epic + "\",\"ok\":true,\"reason\":\"" + reason + "\",\"source\":\"" + source +
           "\",\"story\":\"" + story + "\"}\n";
  };
  // Without an epic file, as for 4.1, the answer is blocking true with no dependents and exit
  // status 0: what is unknown counts as blocking.
  expectAll(p, {
      {{"check-blocking", "3.1"}, answer(true, "\"3.2\",\"3.3\"", "3", "dependent_stories", "epic_file", "3.1")},
      // Every key form names the same story.
      {{"check-blocking", "3-1"}, answer(true, "\"3.2\",\"3.3\"", "3", "dependent_stories", "epic_file", "3.1")},
      {{"check-blocking", "3-1-login"},
       answer(true, "\"3.2\",\"3.3\"", "3", "dependent_stories", "epic_file", "3.1")},
      // A list below the label is not seen; 3.10 does not name 3.1.
      {{"check-blocking", "3.4"}, answer(false, "", "3", "no_dependents_found", "epic_file", "3.4")},
      {{"check-blocking", "4.1"}, answer(true, "", "4", "epic_file_not_found", "unknown", "4.1")},
      {{"check-blocking", "3.1.2"}, "{\"error\":\"could_not_normalize_key\",\"input\":\"3.1.2\",\"ok\":false}\n", 1},
      {{"check-blocking"}, "{\"error\":\"story_id_required\",\"ok\":false}\n", 1},
  });
}

}  // namespace

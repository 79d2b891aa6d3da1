// The examples of docs/formats.md and docs/reference.md, run as they stand, so that the docs
// cannot drift from the executable.
//
// The convention, in the markdown:
//  - a fenced block whose info string holds `file=PATH` (```yaml file=docs/epics/x.md) is an
//    example file: before any example runs, every such block of docs/formats.md is written
//    to PATH in a fresh project folder (slug myproj-like), beside a copy of templates/;
//  - a fenced block with the info string `console` (any fence length, so that answers may
//    hold ``` themselves) holds examples: a line "$ COMMAND", the lines of its answer
//    (standard output, then standard error), and optionally "[exit N]", its exit status.
//    COMMAND runs in bash in the project folder with `quorvane` on PATH, in document order,
//    each document in a project of its own on a private tmux server.
// Answers are compared with UTC times, time stamps (of state documents and session names),
// commit ids, Unix milliseconds and the board's ages masked and a missing final line feed added, and with the folder, its hash and its slug spelled as /tmp/myproj would give
// them. A name of a state document or a session in a command is replaced by the latest
// name of the same form (equal once masked) that an earlier answer of this run gave.
//
// QUORVANE_UPDATE_DOCS=1 writes this run's answers (and the names it gave) back into the
// two documents instead of comparing; review the change with git diff.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_helper.h"
#include "fs.h"
#include "project.h"
#include "text.h"
#include "tmux_fixture.h"
#include "util.h"

namespace {

namespace stdfs = std::filesystem;

const std::string kDocRoot = "/tmp/myproj";

struct Example {
  size_t line;  // of the "$ " line, 0-based
  std::string command;
  std::string answer;
  std::optional<int> status;
  size_t end;  // one past the example's last line
};

struct Doc {
  std::vector<std::string> lines;
  std::vector<Example> examples;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
};

Doc parseDoc(const std::string& text) {
  Doc d;
  for (std::string_view l : trimLines(text)) d.lines.emplace_back(l);
  if (!d.lines.empty() && d.lines.back().empty() && text.ends_with('\n')) d.lines.pop_back();
  for (size_t i = 0; i < d.lines.size(); i++) {
    const std::string& open = d.lines[i];
    size_t ticks = open.find_first_not_of('`');
    if (ticks == std::string::npos || ticks < 3) continue;
    std::string info(trimSpace(std::string_view(open).substr(ticks)));
    size_t close = i + 1;
    auto closes = [&](const std::string& l) {
      return l.size() >= ticks && l.find_first_not_of('`') == std::string::npos;
    };
    while (close < d.lines.size() && !closes(d.lines[close])) close++;
    std::string file;
    if (RE2::PartialMatch(info, R"((?:^|\s)file=(\S+))", &file)) {
      std::string content;
      for (size_t k = i + 1; k < close; k++) content += d.lines[k] + "\n";
      d.files.emplace_back(file, content);
    } else if (info == "console") {
      for (size_t k = i + 1; k < close;) {
        if (!d.lines[k].starts_with("$ ")) {
          k++;
          continue;
        }
        Example e{k, d.lines[k].substr(2), "", std::nullopt, 0};
        size_t j = k + 1;
        for (; j < close && !d.lines[j].starts_with("$ "); j++) {
          int status = 0;
          if (RE2::FullMatch(d.lines[j], R"(\[exit (\d+)\])", &status)) {
            e.status = status;
            j++;
            break;
          }
          e.answer += d.lines[j] + "\n";
        }
        e.end = j;
        d.examples.push_back(std::move(e));
        k = j;
      }
    }
    i = close;
  }
  return d;
}

std::string masked(std::string s) {
  RE2::GlobalReplace(&s, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)", "<time>");
  RE2::GlobalReplace(&s, R"(\d{6,8}-\d{6})", "<stamp>");
  RE2::GlobalReplace(&s, R"(\b[0-9a-f]{40}\b)", "<commit>");
  RE2::GlobalReplace(&s, R"(\b1\d{12}\b)", "<unix-ms>");
  RE2::GlobalReplace(&s, R"("ageSeconds":\d+)", R"("ageSeconds":<n>)");
  // An answer without a final line feed is shown as one with it.
  if (!s.empty() && !s.ends_with('\n')) s += '\n';
  return s;
}

// Names that answers give and later commands use.
const char* const kNames =
    R"((orchestration-[A-Za-z0-9-]+-\d{8}-\d{6}\.md|qv-myproj-\d{6}-\d{6}-e[0-9a-z_]+-s[0-9-]+?-(?:create|dev|auto|review|retro)(?:-r\d+)?))";

std::vector<std::string> namesIn(const std::string& text) {
  std::vector<std::string> out;
  re2::StringPiece in(text.data(), text.size());
  std::string name;
  RE2 re(kNames);
  while (RE2::FindAndConsume(&in, re, &name)) out.push_back(name);
  return out;
}

// Where an install keeps the shared files; the docs name it, the tests read the checkout.
const std::string kShareDir = "/usr/local/share/quorvane/";

struct Project {
  TmuxServer& tmux;
  std::string root, slug, hash, bin;
  // The guide starts from an empty folder and has the simulated agents stand in for the user's.
  bool withAgents = false;
  std::map<std::string, std::string> extraEnv;

  Project(TmuxServer& t, bool empty) : tmux(t), root(t.makeProject("mypr")), slug(slugOf(root)), hash(md5Hex8(root)) {
    bin = t.dir() + "/bin-" + slug;
    stdfs::create_directories(bin);
    stdfs::create_symlink(QUORVANE_BIN, bin + "/quorvane");
    if (!empty)
      stdfs::copy(std::string(QUORVANE_SOURCE_DIR) + "/templates", root + "/templates", stdfs::copy_options::recursive);
  }

  // This run's spelling of a text that speaks of /tmp/myproj, and the reverse.
  std::string toRun(std::string s) const {
    s = replaceAll(s, kDocRoot, root);
    s = replaceAll(s, md5Hex8(kDocRoot), hash);
    s = replaceAll(s, kShareDir, std::string(QUORVANE_SOURCE_DIR) + "/");
    return replaceAll(s, "myproj", slug);
  }
  std::string toDoc(std::string s) const {
    s = replaceAll(s, root, kDocRoot);
    s = replaceAll(s, hash, md5Hex8(kDocRoot));
    s = replaceAll(s, stdfs::canonical(QUORVANE_BIN).string(), "/usr/local/bin/quorvane");
    return replaceAll(s, slug, "myproj");
  }

  Result runCommand(const std::string& command) const {
    Run r;
    r.program = "/bin/bash";
    r.args = {"--norc", "--noprofile", "-c", "exec 2>&1\n" + command};
    r.env = tmux.env();
    r.env["PATH"] = bin + (withAgents ? ":" + std::string(QUORVANE_SOURCE_DIR) + "/tests/agents" : "") +
                    ":/usr/local/bin:/usr/bin:/bin";
    for (const auto& [k, v] : extraEnv) r.env[k] = v;
    for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) r.env[k] = "Docs";
    for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) r.env[k] = "docs@example.com";
    r.unsetEnv = {"PROJECT_ROOT", "QUORVANE_CHILD", "QUORVANE_SESSION", "AI_AGENT", "AI_COMMAND", "TMUX",
                  "TMUX_PANE", "CLAUDECODE", "MAX_CRASH_RETRIES", "MAX_REVIEW_CYCLES", "BASH_ENV", "ENV",
                  "XDG_RUNTIME_DIR"};  // the private folder is then /tmp/quorvane-<uid>, as the docs show
    r.cwd = root;
    return run(r);
  }
};

std::string docPath(const std::string& name) { return std::string(QUORVANE_SOURCE_DIR) + "/docs/" + name; }

void runDoc(const std::string& name, const Doc& formats,
            const std::function<void(Project&)>& prepare = nullptr) {
  SCOPED_TRACE(name);
  const bool update = envStr("QUORVANE_UPDATE_DOCS") == "1";
  Doc doc = parseDoc(readText(docPath(name)));
  ASSERT_FALSE(doc.examples.empty());
  TmuxServer tmux;
  Project p(tmux, prepare != nullptr);
  if (prepare) prepare(p);
  for (const auto& [path, content] : formats.files) {
    stdfs::create_directories(stdfs::path(p.root + "/" + path).parent_path());
    writeText(p.root + "/" + path, content);
  }
  std::map<std::string, std::string> names;  // masked -> the latest name this run gave
  std::vector<std::string> out = doc.lines;
  // Replaced from the end, so that line numbers stay right.
  std::vector<std::pair<const Example*, std::vector<std::string>>> rewrites;
  for (const Example& e : doc.examples) {
    std::string command = e.command;
    for (const auto& n : namesIn(e.command)) {
      if (auto it = names.find(masked(n)); it != names.end()) command = replaceAll(command, n, it->second);
    }
    Result r = p.runCommand(p.toRun(command));
    std::string answer = p.toDoc(r.out + r.err);
    for (const auto& n : namesIn(answer)) names[masked(n)] = n;
    if (update) {
      std::vector<std::string> block{"$ " + command};
      if (!answer.empty()) {
        for (std::string_view l : trimLines(answer)) block.emplace_back(l);
        if (answer.ends_with('\n')) block.pop_back();
      }
      block.push_back("[exit " + std::to_string(r.status) + "]");
      rewrites.emplace_back(&e, std::move(block));
      continue;
    }
    EXPECT_EQ(masked(answer), masked(e.answer)) << "line " << e.line + 1 << ": $ " << e.command;
    if (e.status) EXPECT_EQ(r.status, *e.status) << "line " << e.line + 1 << ": $ " << e.command;
  }
  if (update) {
    for (auto it = rewrites.rbegin(); it != rewrites.rend(); ++it) {
      out.erase(out.begin() + std::ptrdiff_t(it->first->line), out.begin() + std::ptrdiff_t(it->first->end));
      out.insert(out.begin() + std::ptrdiff_t(it->first->line), it->second.begin(), it->second.end());
    }
    std::string text;
    for (const auto& l : out) text += l + "\n";
    writeText(docPath(name), text);
  }
}

TEST(DocsExamples, FormatsAndReferenceRunAsWritten) {
  Doc formats = parseDoc(readText(docPath("formats.md")));
  ASSERT_FALSE(formats.files.empty());
  runDoc("formats.md", formats);
  runDoc("reference.md", formats);
}

// The guide, from an empty folder: the simulated claude plays a hooked dev step that works
// through its todos and stops, then gives the verdict in print mode.
TEST(DocsExamples, GettingStartedRunsFromAnEmptyFolder) {
  TempDir scenarios;
  writeText(scenarios.path() + "/dev.txt",
            "hook SessionStart \"source\":\"startup\"\n"
            "hook UserPromptSubmit \"prompt\":\"kwel-dev-story 1.1 #YOLO\"\n"
            "frame " + std::string(QUORVANE_SOURCE_DIR) + "/tests/agents/frames/claude-working.txt\n"
            "sleep 1\n"
            "frame " + std::string(QUORVANE_SOURCE_DIR) + "/tests/agents/frames/claude-done.txt\n"
            "hook Stop \"stop_hook_active\":false\n");
  writeText(scenarios.path() + "/verdict.txt",
            "print {\"status\":\"SUCCESS\",\"tests_passed\":true,\"build_passed\":true,"
            "\"summary\":\"signup form done\",\"next_action\":\"proceed\"}\n"
            "exit 0\n");
  runDoc("getting-started.md", Doc{}, [&](Project& p) {
    p.withAgents = true;
    p.extraEnv = {{"QV_SCENARIO", scenarios.path() + "/dev.txt"},
                  {"QV_PRINT_SCENARIO", scenarios.path() + "/verdict.txt"}};
  });
}

}  // namespace

// validate-story-creation: did a create step make exactly one story file?
#include <sys/stat.h>

#include <optional>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "project.h"
#include "text.h"

namespace {

// Story ids are dotted while file names use hyphens: "1.2" becomes "1-2".
std::string storyIDToPrefix(std::string_view id) { return replaceAll(id, ".", "-"); }

std::vector<std::string> storyFiles(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> paths;
  // The hyphen after the prefix ends the id, so "1-2" finds 1-2-login.md but not 1-20-login.md.
  for (const auto& name : listMatching(dir, prefix + "-*.md")) paths.push_back(joinPath({dir, name}));
  return paths;
}

std::string modeString(mode_t m) {
  char type = S_ISDIR(m) ? 'd' : S_ISLNK(m) ? 'l' : S_ISFIFO(m) ? 'p' : S_ISSOCK(m) ? 's' : S_ISCHR(m) ? 'c'
            : S_ISBLK(m) ? 'b' : '-';
  std::string s(1, type);
  const char* rwx = "rwxrwxrwx";
  // Walks the nine permission bits from owner read (bit 8) down to others' execute (bit 0), so
  // 0644 gives "rw-r--r--" after the type letter.
  for (int i = 0; i < 9; i++) s += (m & (1 << (8 - i))) ? rwx[i] : '-';
  return s;
}

// Prints the verdict as one JSON line and returns 0 even when it is "escalate"; callers must read
// the output, not the exit status. Counts 3 and 4 give created 1 and "proceed", while 3 and 6 give
// 3 and the runaway reason.
int printVerdict(const std::string& storyID, int64_t before, int64_t after) {
  int64_t created;
  // The short form takes any integers; saturate rather than overflow.
  if (__builtin_sub_overflow(after, before, &created)) created = after > before ? INT64_MAX : INT64_MIN;
  bool valid = created == 1;
  std::string reason;
  if (created == 1) {
    reason = "Exactly 1 story file created as expected";
  } else if (created == 0) {
    reason = "No story file created - session may have failed";
  } else if (created < 0) {
    reason = format("Story files decreased (%d) - unexpected deletion", {created});
  } else {
    reason = format("RUNAWAY CREATION: %d files created instead of 1", {created});
  }
  writeOut(format(
      "{\"valid\":%t,\"created_count\":%d,\"expected\":1,\"before\":%d,\"after\":%d,\"prefix\":%j,"
      "\"action\":%j,\"reason\":%j}\n",
      {valid, created, before, after, storyIDToPrefix(storyID), valid ? "proceed" : "escalate", reason}));
  return 0;
}

// The file prefix of count's and list's story id, or nothing after their usage line when
// the id is missing or empty.
std::optional<std::string> storyPrefix(const Words& args, std::string_view action) {
  if (args.empty() || args[0].empty()) {
    writeUsageLine({"validate-story-creation", action});
    return std::nullopt;
  }
  return storyIDToPrefix(args[0]);
}

std::string artifactsDir(const Words& args) {
  // A directory given on the command line replaces the default entirely and is not joined to the
  // project root.
  if (auto dir = args.last("--artifacts-dir")) return *dir;
  return joinPath({getProjectRoot(), "_kwel-output/implementation-artifacts"});
}

}  // namespace

int cmdValidateStoryCreationCount(const Words& args) {
  auto prefix = storyPrefix(args, "count");
  // storyPrefix has already printed the usage line, so only the failing status is left to return.
  if (!prefix) return 1;
  // A bare number, in the form that check takes for --before and --after.
  writeOut(std::to_string(storyFiles(artifactsDir(args), *prefix).size()) + "\n");
  return 0;
}

int cmdValidateStoryCreationList(const Words& args) {
  auto prefix = storyPrefix(args, "list");
  if (!prefix) return 1;
  auto files = storyFiles(artifactsDir(args), *prefix);
  writeOut(format("Story files matching %s-*.md:\n", {*prefix}));
  if (files.empty()) writeOut("  (none found)\n");
  for (const auto& f : files) {
    struct stat st{};
    // A file may vanish or be unreadable between the listing and this call; its path is still
    // printed, so the list stays complete.
    if (stat(f.c_str(), &st) != 0) {
      writeOut(f + "\n");
      continue;
    }
    writeOut(format("-rw-r--r-- 1 %s %d %s\n", {modeString(st.st_mode), int64_t(st.st_size), f}));
  }
  return 0;
}

// --artifacts-dir is taken (with its value) as count and list take it, and counts for nothing.
int cmdValidateStoryCreationCheck(const Words& args) {
  std::string storyID = args.empty() ? "" : args[0];
  // -1 marks an option not given. A negative value passed explicitly meets the same test below and
  // also ends in the usage line.
  int64_t before = -1, after = -1;
  for (const auto& [name, value] : args.inOrder({"--before", "--after"})) {
    auto n = parseDecimal(value);
    // A malformed number is reported by option name before the id is looked at, so this message
    // wins over the usage line when both are wrong.
    if (!n) {
      writeErr(format("Invalid %s value: %s\n", {name, value}));
      return 1;
    }
    (name == "--before" ? before : after) = *n;
  }
  if (storyID.empty() || before < 0 || after < 0) return writeUsageLine({"validate-story-creation", "check"});
  return printVerdict(storyID, before, after);
}

int cmdValidateStoryCreationPrefix(const Words& args) {
  // Fails without a usage line when there is no id, unlike count and list.
  if (args.empty()) return 1;
  writeOut(storyIDToPrefix(args[0]) + "\n");
  return 0;
}

// No action: the short form <story_id> <before> <after>, whose words are all positional,
// or the usage.
int cmdValidateStoryCreation(const Words& args) {
  if (args.size() >= 3 && !args[0].empty() && isDecimal(args[1]) && isDecimal(args[2])) {
    // The dereferences rely on isDecimal accepting only what parseDecimal can parse. Negative
    // counts are let through here, though check refuses them, which is why printVerdict has to
    // guard its subtraction.
    return printVerdict(args[0], *parseDecimal(args[1]), *parseDecimal(args[2]));
  }
  return writeUsageOf({"validate-story-creation"}, stderr, 1);
}

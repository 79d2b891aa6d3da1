// validate-story-creation: did a create step make exactly one story file?
#include <sys/stat.h>

#include "command_table.h"
#include "commands.h"
#include "format.h"
#include "fs.h"
#include "project.h"
#include "text.h"

namespace {

// Story "3.2" becomes "3-2", the form file names start with.
std::string storyIDToPrefix(std::string_view id) { return replaceAll(id, ".", "-"); }

std::string artifactsDir(const Options& opts) {
  if (auto dir = opts.last("--artifacts-dir")) return *dir;
  return joinPath({getProjectRoot(), "_kwel-output/implementation-artifacts"});
}

// The dash after the prefix ends the number: "3-2-*.md" takes 3-2-login.md but not 3-20-login.md.
std::vector<std::string> storyFiles(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> paths;
  for (const auto& name : listMatching(dir, prefix + "-*.md")) paths.push_back(joinPath({dir, name}));
  return paths;
}

std::string modeString(mode_t m) {
  char type = S_ISDIR(m) ? 'd' : S_ISLNK(m) ? 'l' : S_ISFIFO(m) ? 'p' : S_ISSOCK(m) ? 's' : S_ISCHR(m) ? 'c'
            : S_ISBLK(m) ? 'b' : '-';
  std::string s(1, type);
  const char* rwx = "rwxrwxrwx";
  // Walks from the owner's read bit (8) down to the others' execute bit (0), so 0644 gives
  // rw-r--r--. Set-id and sticky bits are not shown.
  for (int i = 0; i < 9; i++) s += (m & (1 << (8 - i))) ? rwx[i] : '-';
  return s;
}

// The verdict travels in the JSON, not in the exit status: "escalate" also returns 0. Before 4 and
// after 5 gives created 1, valid and "proceed"; before 4 and after 7 gives 3, "escalate" and the
// runaway reason.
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
      "{\"valid\":%t,\"created_count\":%d,\"expected\":1,\"before\":%d,\"after\":%d,\"prefix\":%q,"
      "\"action\":%q,\"reason\":%q}\n",
      {valid, created, before, after, storyIDToPrefix(storyID), valid ? "proceed" : "escalate", reason}));
  return 0;
}

int checkAction(const Args& args) {
  std::string storyID = args.size() > 1 ? args[1] : "";
  // args[0] is the action and args[1] the story, so options start at index 2. The min keeps the
  // offset within the span, as a larger one is undefined behaviour. The same guard serves
  // cmdValidateStoryCreation.
  Options opts = scanOptions(std::span(args).subspan(std::min<size_t>(2, args.size())),
                             {"--before", "--after", "--artifacts-dir"});
  // -1 marks a count that was not given. A negative value typed by the user therefore ends in the
  // usage message too.
  int64_t before = -1, after = -1;
  for (const auto& [name, value] : opts.given) {
    // --artifacts-dir is scanned so that its value is taken with it, but the check compares the
    // two numbers and reads no directory.
    if (name != "--before" && name != "--after") continue;
    auto n = parseDecimal(value);
    if (!n) {
      writeErr(format("Invalid %s value: %s\n", {name, value}));
      return 1;
    }
    (name == "--before" ? before : after) = *n;
  }
  if (storyID.empty() || before < 0 || after < 0) {
    writeErr("Usage: validate-story-creation check <story_id> --before N --after N\n");
    return 1;
  }
  return printVerdict(storyID, before, after);
}

}  // namespace

// Action words are tested before the short form "story before after", so a story named like one of
// them cannot use that form. The check action scans its options again with its own list, because
// --before and --after are unknown to the scan here.
int cmdValidateStoryCreation(const Args& args) {
  std::string action = args.empty() ? "" : args[0];
  std::string storyID = args.size() > 1 ? args[1] : "";
  Options opts = scanOptions(std::span(args).subspan(std::min<size_t>(2, args.size())), {"--artifacts-dir"});

  if (action == "count" || action == "list") {
    if (storyID.empty()) {
      writeErr(format("Usage: validate-story-creation %s <story_id>\n", {action}));
      return 1;
    }
    std::string prefix = storyIDToPrefix(storyID);
    auto files = storyFiles(artifactsDir(opts), prefix);
    // No matching file is a normal answer here: it prints 0 and succeeds, so the number can serve
    // as a before or after count.
    if (action == "count") {
      writeOut(std::to_string(files.size()) + "\n");
      return 0;
    }
    writeOut(format("Story files matching %s-*.md:\n", {prefix}));
    if (files.empty()) writeOut("  (none found)\n");
    for (const auto& f : files) {
      struct stat st{};
      // A file can vanish between the listing and this call; its bare path is then printed and the
      // listing goes on. stat follows links, so a linked story shows its target's mode and size.
      if (stat(f.c_str(), &st) != 0) {
        writeOut(f + "\n");
        continue;
      }
      writeOut(format("-rw-r--r-- 1 %s %d %s\n", {modeString(st.st_mode), int64_t(st.st_size), f}));
    }
    return 0;
  }
  if (action == "check") return checkAction(args);
  if (action == "prefix") {
    // Tests that the argument is present, not that it has text, unlike count and list, which
    // refuse an empty story.
    if (args.size() < 2) return 1;
    writeOut(storyIDToPrefix(storyID) + "\n");
    return 0;
  }
  // Both numbers must pass isDecimal, otherwise the words fall through to the usage text. "3.2 4
  // 5" reports one created file for story 3.2.
  if (!action.empty() && args.size() >= 3 && isDecimal(args[1]) && isDecimal(args[2])) {
    return printVerdict(action, *parseDecimal(args[1]), *parseDecimal(args[2]));
  }
  return writeUsageOf({"validate-story-creation"}, stderr, 1);
}

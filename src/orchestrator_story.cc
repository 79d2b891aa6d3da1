// Story keys, story files and review completion, and the orchestrator-helper actions
// normalize-key, story-file-status and verify-code-review.
#include "commands.h"
#include "format.h"
#include "frontmatter.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "sprint.h"
#include "text.h"

std::string storyArtifactsDir(const std::string& projectRoot) {
  return joinPath({projectRoot, "_kwel-output", "implementation-artifacts"});
}

// The hyphen added after the prefix keeps 1-2 from finding story 1-20: the pattern "1-2-*.md"
// takes 1-2-login.md but not 1-20-logout.md. When several files match, the first name that
// listMatching returns is used, and no match gives nullopt.
std::optional<std::string> findStoryFile(const std::string& projectRoot, std::string_view prefix) {
  std::string dir = storyArtifactsDir(projectRoot);
  std::vector<std::string> names = listMatching(dir, std::string(prefix) + "-*.md");
  if (names.empty()) return std::nullopt;
  return joinPath({dir, names.front()});
}

// Takes three spellings of a story: "1.2", "1-2", or a full key such as "1-2-login". The first two
// must fill the whole input and then need a lookup for the key. A full key gives its own prefix,
// 1-2, and from that the id, 1.2. Other input gives nullopt.
std::optional<StoryKey> normalizeStoryKey(const std::string& projectRoot, std::string_view input) {
  StoryKey k;
  auto byPoint = leadingEpicStory(input, '.');
  auto byHyphen = leadingEpicStory(input, '-');
  if (byPoint && byPoint->size() == input.size()) {
    k.id = input;
    k.prefix = replaceAll(input, ".", "-");
  } else if (byHyphen && byHyphen->size() == input.size()) {
    k.prefix = input;
    k.id = replaceAll(input, "-", ".");
  } else if (byHyphen && input[byHyphen->size()] == '-') {
    k.key = input;
    k.prefix = *byHyphen;
    k.id = replaceAll(k.prefix, "-", ".");
    return k;  // a key stands as given; no file is read
  } else {
    return std::nullopt;
  }
  // The name of the story file comes first as the key, then the sprint status entry, and last the
  // bare prefix, so a recognized story leaves here with a key that is not empty.
  if (auto file = findStoryFile(projectRoot, k.prefix)) {
    std::string name = baseName(*file);
    if (name.ends_with(".md")) name.resize(name.size() - 3);
    k.key = std::move(name);
  } else {
    k.key = sprintStatusKeyFor(sprintStatusFile(projectRoot), k.prefix);
    if (k.key.empty()) k.key = k.prefix;
  }
  return k;
}

// The lookup goes by prefix, so the slug in the input need not match the file: "1-2-old" still
// reads 1-2-login.md. An unrecognized input and a missing file both give nullopt, and the caller
// can't tell them apart.
std::optional<std::string> storyFileStatus(const std::string& projectRoot, std::string_view storyInput) {
  auto k = normalizeStoryKey(projectRoot, storyInput);
  if (!k) return std::nullopt;
  auto file = findStoryFile(projectRoot, k->prefix);
  if (!file) return std::nullopt;
  return findFrontmatterValueCase(*file, "Status");
}

// Asks two sources in turn. The sprint status settles the matter when it says done. Otherwise a
// story file marked done is enough, and the last field then notes that the sprint status lags
// behind.
ReviewVerification verifyCodeReviewCompletion(const std::string& projectRoot, std::string_view storyKey) {
  SprintStatus st = sprintStatusGet(sprintStatusFile(projectRoot), storyKey);
  if (st.done) return {true, "", "done", ""};
  // An empty optional compares unequal to "done", so a missing file counts as not done without a
  // separate test.
  if (storyFileStatus(projectRoot, storyKey) == "done") {
    return {true, "", st.status, "story_file_done_but_sprint_status_not_updated"};
  }
  return {false, "workflow_not_complete", st.status, ""};
}

int orchestratorNormalizeKey(const Words& args) {
  if (args.empty()) return writeFailure("input required");
  auto k = normalizeStoryKey(getProjectRoot(), args[0]);
  if (!k) return writeFailure("unrecognized format", {{"input", args[0]}});
  // The one option read by where it stands: --to counts only as the word after the input.
  std::string form = args.at(1, "--to").value_or("");
  // Without one of these three words the command falls through to the JSON object, which carries
  // all three forms. With one, the output is the bare text and a line feed.
  if (form == "id" || form == "key" || form == "prefix") {
    const std::string& text = form == "id" ? k->id : form == "key" ? k->key : k->prefix;
    writeOut(text + "\n");
    return 0;
  }
  writeJSON(Json{{"ok", true}, {"id", k->id}, {"prefix", k->prefix}, {"key", k->key}});
  return 0;
}

// Goes through the steps of storyFileStatus itself, so that an unrecognized key and a missing file
// get different error messages.
int orchestratorStoryFileStatus(const Words& args) {
  if (args.empty()) return writeFailure("story input required");
  std::string root = getProjectRoot();
  auto k = normalizeStoryKey(root, args[0]);
  if (!k) return writeFailure("could not normalize story key", {{"input", args[0]}});
  auto file = findStoryFile(root, k->prefix);
  if (!file) return writeFailure("story file not found", {{"prefix", k->prefix}});
  std::string status = findFrontmatterValueCase(*file, "Status");
  writeJSON(Json{{"ok", true},
                 {"story_key", k->key},
                 {"file", *file},
                 {"status", status.empty() ? "unknown" : status},
                 {"title", findFrontmatterValueCase(*file, "Title")}});
  return 0;
}

// The exit code follows the verdict, 0 for verified and 1 for the rest. The early failures write
// their own JSON so that the reply has a "verified" field in those cases too.
int orchestratorVerifyCodeReview(const Words& args) {
  if (args.empty()) {
    writeJSON(Json{{"verified", false}, {"reason", "story_key_required"}});
    return 1;
  }
  std::string root = getProjectRoot();
  auto k = normalizeStoryKey(root, args[0]);
  if (!k) {
    writeJSON(Json{{"verified", false}, {"reason", "could_not_normalize_key"}, {"input", args[0]}});
    return 1;
  }
  // By id, so that the prefix rule of the lookup finds the story's entry under any slug.
  SprintStatus st = sprintStatusGet(sprintStatusFile(root), k->id);
  if (st.done) {
    writeJSON(Json{{"verified", true}, {"story", k->key}, {"sprint_status", "done"}, {"source", "sprint-status.yaml"}});
    return 0;
  }
  // Nullopt and an empty status both become "" here, and the failing reply below reports them as
  // "unknown".
  std::string fileStatus = storyFileStatus(root, args[0]).value_or("");
  if (fileStatus == "done") {
    writeJSON(Json{{"verified", true},
                   {"story", k->key},
                   {"sprint_status", st.status},
                   {"story_file_status", "done"},
                   {"source", "story-file"},
                   {"note", "sprint_status_not_updated"}});
    return 0;
  }
  writeJSON(Json{{"verified", false},
                 {"story", k->key},
                 {"sprint_status", st.status},
                 {"story_file_status", fileStatus.empty() ? "unknown" : fileStatus},
                 {"reason", "workflow_not_complete"}});
  return 1;
}

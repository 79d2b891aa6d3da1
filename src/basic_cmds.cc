// derive-project-slug and ensure-marker-gitignore.
#include <cerrno>

#include "commands.h"
#include "fs.h"
#include "json.h"
#include "project.h"
#include "text.h"
#include "util.h"

int cmdDeriveProjectSlug(const Words& words) {
  std::string root = words.last("--project-root").value_or(getPWD());
  std::string slug = slugOf(root);
  writeJSON(Json{{"ok", true}, {"projectRoot", root}, {"slug", slug.empty() ? "project" : slug}});
  return 0;
}

int cmdEnsureMarkerGitignore(const Words& words) {
  std::string path = words.get("--gitignore");
  std::string entry = words.get("--entry");
  if (path.empty() || entry.empty()) {
    noteMissing({{"--gitignore", path.empty()}, {"--entry", entry.empty()}});
    return writeFailure("missing_args");
  }
  // git reads no ignore file through a link, so an entry written through one never holds.
  if (auto links = checkPathLinks(getProjectRoot(), path, LinkRule::none); !links) {
    return writeFailure(links.error().code);
  }
  // Held to the end of the append, so that parallel calls add an entry once and keep
  // every other one.
  auto lock = lockForEdit(path);
  if (!lock) return writeFailure("lock_failed");

  if (!fileExists(path)) {
    // Made with its one line at once, never truncating: a file that appeared meanwhile
    // keeps its lines.
    auto made = createFileExclusive(path, entry + "\n", 0644);
    // A folder (or a dangling link) at the name: no file can be made there.
    if (!made || (!*made && !fileExists(path))) return writeFailure("touch_failed");
    if (*made) {
      writeJSON(Json{{"ok", true}, {"changed", true}, {"path", path}});
      return 0;
    }
  }
  auto content = readFile(path);
  if (!content) return writeFailure("read_failed");

  // The cursor strips the carriage returns of CR LF line ends.
  LineCursor lines{*content};
  std::string_view raw;
  while (lines.next(raw)) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    if (line == entry) {
      writeJSON(Json{{"ok", true}, {"changed", false}, {"path", path}});
      return 0;
    }
  }

  std::string add = (!content->empty() && content->back() != '\n') ? "\n" : "";
  add += entry + "\n";
  if (!appendToFile(path, add)) return writeFailure("append_failed");
  writeJSON(Json{{"ok", true}, {"changed", true}, {"path", path}});
  return 0;
}

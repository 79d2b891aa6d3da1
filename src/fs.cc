#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Reads the rest of an opened regular file whose status is `st`.
std::expected<std::string, Error> readOpened(int fd, const struct stat& st, const std::string& path) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  int e = 0;
  if (st.st_size > 0) {
    // Straight into the string, without zero-filling it first or copying through a buffer.
    out.resize_and_overwrite(size_t(st.st_size), [&](char* buf, size_t size) {
      size_t got = 0;
      while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n > 0) {
          got += size_t(n);
        } else if (n == 0) {
          break;
        } else if (errno != EINTR) {
          e = errno;
          break;
        }
      }
      return got;
    });
  }
  // Whatever was appended since fstat (or a file whose size was not known).
  if (e == 0) e = readToEnd(fd, out, 65536);
  close(fd);
  if (e != 0) return std::unexpected(sysError("read", path, e));
  return out;
}

// The folder part of `path` as written (no lexical cleaning: ".." after a linked folder
// means what the kernel makes of it).
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool sharedMode(mode_t m) { return (m & S_ISVTX) && (m & S_IWOTH); }

}  // namespace

// Only regular files: a named pipe would stall the caller (the Stop hook must always
// answer) and a device such as /dev/zero never ends. Opened without blocking so that the
// type is known before anything is read; blocking again once it is.
static std::expected<int, Error> openRegularFile(const std::string& path, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected(Error{"read " + path + ": not a regular file"});
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<void, Error> readFileInPieces(const std::string& path,
                                            const std::function<void(std::string_view)>& each) {
  struct stat st{};
  auto opened = openRegularFile(path, st);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  std::string buf(size_t(1) << 20, '\0');
  size_t held = 0;  // bytes of a line not yet handed on, at the front of buf
  while (true) {
    if (held == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    ssize_t n = read(fd, buf.data() + held, buf.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return std::unexpected(sysError("read", path, e));
    }
    if (n == 0) break;
    size_t filled = held + size_t(n);
    size_t lastNL = std::string_view(buf.data(), filled).rfind('\n');
    if (lastNL == std::string_view::npos) {
      held = filled;
      continue;
    }
    each(std::string_view(buf.data(), lastNL + 1));
    held = filled - (lastNL + 1);
    std::memmove(buf.data(), buf.data() + lastNL + 1, held);
  }
  close(fd);
  if (held) each(std::string_view(buf.data(), held));
  return {};
}

std::expected<void, Error> readFileStream(const std::string& path, bool owned,
                                          const std::function<bool(std::string_view)>& each) {
  struct stat st{};
  int fd;
  if (owned) {
    fd = openOwnedFile(path, O_RDONLY, st);
    if (fd < 0) return std::unexpected(Error{"read " + path + ": no regular file of this user"});
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    auto opened = openRegularFile(path, st);
    if (!opened) return std::unexpected(opened.error());
    fd = *opened;
  }
  std::string buf(size_t(1) << 16, '\0');
  while (true) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return std::unexpected(sysError("read", path, e));
    }
    if (n == 0 || !each(std::string_view(buf.data(), size_t(n)))) break;
  }
  close(fd);
  return {};
}

std::expected<std::string, Error> readFile(const std::string& path) {
  struct stat st{};
  auto opened = openRegularFile(path, st);
  if (!opened) return std::unexpected(opened.error());
  return readOpened(*opened, st, path);
}

bool isOwnedFile(const struct stat& st) {
  // A second name means someone linked one of our files there (where the system does not
  // forbid linking other users' files): none of ours is made that way.
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

int openOwnedFile(const std::string& path, int flags, struct stat& st, mode_t mode) {
  // The type and owner are those of what was opened, not of what a name pointed at a
  // moment earlier; non-blocking, so that a planted pipe cannot stall the open.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !isOwnedFile(st)) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

std::expected<std::string, Error> readOwnedFile(const std::string& path) {
  struct stat st{};
  int fd = openOwnedFile(path, O_RDONLY, st);
  if (fd < 0) return std::unexpected(Error{"read " + path + ": no regular file of this user"});
  return readOpened(fd, st, path);
}

bool inSharedFolder(const std::string& path) {
  struct stat st{};
  return stat(folderOf(path).c_str(), &st) == 0 && sharedMode(st.st_mode);
}

static bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(size_t(n));
  }
  return true;
}

namespace {

constexpr int kQuietOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool writeAllAt(int fd, std::string_view content, off_t offset) {
  while (!content.empty()) {
    ssize_t n = pwrite(fd, content.data(), content.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(size_t(n));
    offset += n;
  }
  return true;
}

// Rewrites `path` (the regular file `old` describes) from its start, for a file that a
// rename would not replace without losing something. Nothing old changes until the new
// text is sure to fit: the whole new size is reserved first (a full file system or quota
// fails there), and what lies beyond the old end is written before the old bytes (a file
// size limit fails there, and that part is taken back).
std::expected<void, Error> writeInPlace(const std::string& path, const struct stat& old, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | kQuietOpen);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  auto fail = [&](std::string_view op, int e) {
    close(fd);
    return std::unexpected(sysError(op, path, e));
  };
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino) {
    close(fd);
    return std::unexpected(Error{"write " + path + ": the file changed while it was written"});
  }
  const off_t size = off_t(content.size());
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail("reserve space for", errno);
  }
  std::string_view head = content;  // what goes over the old bytes
  if (size > st.st_size) {
    if (!writeAllAt(fd, content.substr(size_t(st.st_size)), st.st_size)) {
      int e = errno;
      (void)ftruncate(fd, st.st_size);
      return fail("write", e);
    }
    head = content.substr(0, size_t(st.st_size));
  }
  if (!writeAllAt(fd, head, 0)) return fail("write", errno);
  if (ftruncate(fd, size) != 0) return fail("truncate", errno);
  if (fsync(fd) != 0) return fail("sync", errno);
  if (close(fd) != 0) return std::unexpected(sysError("close", path, errno));
  return {};
}

// Where the content of `path` really goes: the user's own symbolic links are followed,
// up to 40 of them; a link in a shared folder such as /tmp, or one of another user, may
// have been planted and is replaced itself.
std::string writeTarget(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop < 40; hop++) {
    struct stat st{};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (st.st_uid != geteuid() || inSharedFolder(target)) break;
    char buf[PATH_MAX];
    ssize_t n = readlink(target.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) break;
    std::string link(buf, size_t(n));
    target = link[0] == '/' ? link : folderOf(target) + "/" + link;
  }
  return target;
}

// Reads a list or a value of extended attributes through `get` (a call of the
// ...xattr(buffer, size) kind), growing the buffer when it grew meanwhile; none, with
// errno set, when it fails.
template <class Get>
std::optional<std::string> attrBytes(Get get) {
  for (int tries = 0; tries < 8; tries++) {
    ssize_t n = get(nullptr, 0);
    if (n < 0) return std::nullopt;
    std::string buf(size_t(n), '\0');
    if (n == 0) return buf;
    ssize_t got = get(buf.data(), buf.size());
    if (got >= 0) {
      buf.resize(size_t(got));
      return buf;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  errno = ERANGE;
  return std::nullopt;
}

std::vector<std::string> attrNames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    size_t end = std::min(list.find('\0'), list.size());
    if (end > 0) names.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return names;
}

// Gives the open file `to` the extended attributes of the file at `from`, its access list
// among them, and takes from it those it got that `from` lacks (a folder's default access
// list); false when one cannot be set. A file system without attributes has none to copy.
bool copyAttrs(const std::string& from, int to) {
  auto fromList = attrBytes([&](char* b, size_t n) { return llistxattr(from.c_str(), b, n); });
  if (!fromList) return errno == ENOTSUP;
  auto toList = attrBytes([&](char* b, size_t n) { return flistxattr(to, b, n); });
  if (!toList && errno != ENOTSUP) return false;
  const std::vector<std::string> want = attrNames(*fromList);
  const std::vector<std::string> have = attrNames(toList.value_or(""));
  auto contains = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  for (const auto& name : want) {
    auto value = attrBytes([&](char* b, size_t n) { return lgetxattr(from.c_str(), name.c_str(), b, n); });
    if (!value) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (contains(have, name)) {
      auto now = attrBytes([&](char* b, size_t n) { return fgetxattr(to, name.c_str(), b, n); });
      if (now && *now == *value) continue;  // a label the new file was given already
    }
    if (fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  for (const auto& name : have) {
    if (!contains(want, name) && fremovexattr(to, name.c_str()) != 0) return false;
  }
  return true;
}

uint32_t randomNumber(int attempt) {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint32_t(getpid()) * 2654435761u + uint32_t(attempt);
  return r;
}

std::string tempName(const std::string& dir, const std::string& base, int attempt) {
  return dir + "/." + base + "." + std::to_string(randomNumber(attempt)) + ".tmp";
}

// A new, empty temporary file of mode 0600 for `base`'s new content, on the file system
// of `dir`: without a name, or named in the repository's own folder, or named beside the
// file.
enum class TempKind { unnamed, inRepository, beside };
struct Temp {
  int fd = -1;
  std::string name;  // empty while it has none
  int err = 0;       // why there is none, when fd is -1
};

// None when this kind cannot be had here (no unnamed files on this file system, no
// repository folder to wait in).
std::optional<Temp> makeTemp(const std::string& dir, const std::string& base, TempKind kind) {
  Temp t;
  if (kind == TempKind::unnamed) {
    t.fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    t.err = errno;
    if (t.fd < 0 && (t.err == EOPNOTSUPP || t.err == EISDIR || t.err == EINVAL)) return std::nullopt;
    return t;
  }
  const std::string where = kind == TempKind::inRepository ? namedTempFolder(dir) : dir;
  if (kind == TempKind::inRepository && where == dir) return std::nullopt;
  for (int attempt = 0; attempt < 10000; attempt++) {
    t.name = tempName(where, base, attempt);
    t.fd = open(t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    t.err = errno;
    if (t.fd >= 0) return t;
    if (t.err != EEXIST) break;
  }
  if (kind == TempKind::inRepository) return std::nullopt;  // then beside the file
  t.name.clear();
  return t;
}

// Gives an unnamed file (open as `fd`) the name `name`; false, with errno set, when it
// cannot have one (EEXIST when the name is taken).
bool linkUnnamed(int fd, const std::string& name) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  // No /proc: the direct form, which needs the right to read any file (root has it).
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives the unnamed temporary a random name in `dir`, for the rename; false, with errno
// set, when it cannot have one.
bool nameTemp(Temp& t, const std::string& dir, const std::string& base) {
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string name = tempName(dir, base, attempt);
    if (linkUnnamed(t.fd, name)) {
      t.name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::expected<void, Error> replaceFile(const std::string& path, std::string_view content, mode_t mode, bool sync,
                                       bool whole) {
  const std::string target = writeTarget(path);
  const std::string dir = folderOf(target);
  const std::string base = baseName(target);
  const bool shared = inSharedFolder(target);
  struct stat old{};
  bool keep = false;     // mode, owner and attributes carry over to the new file
  bool inPlace = false;  // rewritten in place where a rename would lose them
  if (lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // In a shared folder a file of someone else's may have been planted to catch what we
    // write, or may be theirs: neither handed to us nor filled for them.
    if (shared && old.st_uid != geteuid()) {
      return std::unexpected(Error{"write " + target + ": another user's file in a shared folder"});
    }
    if (!(old.st_mode & S_IWUSR)) return std::unexpected(Error{"write " + target + ": the file is read-only"});
    if (!shared) {
      keep = true;
      inPlace = !whole;
      mode = old.st_mode & 07777;
    } else if (old.st_nlink == 1) {
      // A file asked to be private (pane text) stays private to its owner.
      keep = true;
      mode = (mode & 077) ? old.st_mode & 07777 : old.st_mode & 07700;
    }
    if (inPlace && old.st_nlink > 1) return writeInPlace(target, old, content);
  }
  for (TempKind kind : {TempKind::unnamed, TempKind::inRepository, TempKind::beside}) {
    std::optional<Temp> made = makeTemp(dir, base, kind);
    if (!made) continue;
    Temp& t = *made;
    if (t.fd < 0) {
      // A folder the user cannot add to, holding a file they may write.
      if (inPlace && (t.err == EACCES || t.err == EPERM)) return writeInPlace(target, old, content);
      return std::unexpected(sysError("create a new file in", dir, t.err));
    }
    auto fail = [&](std::string_view op, int e) {
      close(t.fd);
      if (!t.name.empty()) unlink(t.name.c_str());
      return std::unexpected(sysError(op, target, e));
    };
    if (!writeAll(t.fd, content)) return fail("write", errno);
    if (keep) {
      struct stat st{};
      if (fstat(t.fd, &st) != 0 ||
          ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && fchown(t.fd, old.st_uid, old.st_gid) != 0)) {
        // A rename would hand the file to this user.
        (void)fail("chown", errno);
        if (inPlace) return writeInPlace(target, old, content);
        return std::unexpected(Error{"write " + target + ": its owner cannot be kept"});
      }
      if (!copyAttrs(target, t.fd) && inPlace) {
        (void)fail("copy the attributes of", errno);
        return writeInPlace(target, old, content);
      }
    }
    // After the owner (a chown clears the set-id bits) and the access list (which sets
    // the group bits).
    if (fchmod(t.fd, mode) != 0) return fail("chmod", errno);
    if (sync && fsync(t.fd) != 0) return fail("sync", errno);
    if (t.name.empty() && !nameTemp(t, dir, base)) {
      (void)fail("link", errno);
      continue;  // a named temporary file then
    }
    if (close(t.fd) != 0) {
      int e = errno;
      unlink(t.name.c_str());
      return std::unexpected(sysError("close", target, e));
    }
    if (rename(t.name.c_str(), target.c_str()) != 0) {
      int e = errno;
      unlink(t.name.c_str());
      if (kind == TempKind::inRepository && e == EXDEV) continue;  // another mount of the same file system
      if (inPlace && (e == EACCES || e == EPERM)) return writeInPlace(target, old, content);
      return std::unexpected(sysError("rename", t.name, e));
    }
    return {};
  }
  return std::unexpected(Error{"write " + target + ": no temporary file could be made"});
}

}  // namespace

// A freshly created file given its mode and content, synced unless `sync` is false, and
// closed (closed whatever fails).
static std::expected<void, Error> fillAndClose(int fd, const std::string& path, std::string_view content, mode_t mode,
                                               bool sync = true) {
  std::expected<void, Error> result;
  if (fchmod(fd, mode) != 0) {
    result = std::unexpected(sysError("chmod", path, errno));
  } else if (!writeAll(fd, content)) {
    result = std::unexpected(sysError("write", path, errno));
  } else if (sync && fsync(fd) != 0) {
    result = std::unexpected(sysError("sync", path, errno));
  }
  if (close(fd) != 0 && result) result = std::unexpected(sysError("close", path, errno));
  return result;
}

std::expected<void, Error> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode,
                                           bool sync) {
  return replaceFile(path, content, mode, sync, false);
}

std::expected<void, Error> writeFileWhole(const std::string& path, std::string_view content, mode_t mode, bool sync) {
  return replaceFile(path, content, mode, sync, true);
}

std::expected<bool, Error> createFileExclusive(const std::string& path, std::string_view content, mode_t mode,
                                               bool sync) {
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) return false;
  // Complete before it has a name, so that no reader (and no crash) meets a part of it;
  // linkat, like O_EXCL, fails on whatever stands at the name, a dangling link too.
  int fd = open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::expected<void, Error> filled;
    if (fchmod(fd, mode) != 0) {
      filled = std::unexpected(sysError("chmod", path, errno));
    } else if (!writeAll(fd, content)) {
      filled = std::unexpected(sysError("write", path, errno));
    } else if (sync && fsync(fd) != 0) {
      filled = std::unexpected(sysError("sync", path, errno));
    }
    if (!filled) {
      close(fd);
      return std::unexpected(filled.error());
    }
    bool linked = linkUnnamed(fd, path);
    int e = errno;
    close(fd);
    if (linked) return true;
    if (e == EEXIST) return false;
    // Not linkable here: the plain way below.
  }
  // O_EXCL also fails on a symbolic link at the name, dangling or not.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(sysError("open", path, errno));
  }
  auto result = fillAndClose(fd, path, content, mode, sync);
  if (!result) {
    unlink(path.c_str());  // ours: created above, never a file that was there
    return std::unexpected(result.error());
  }
  return true;
}

std::string namedTempFolder(const std::string& dir) {
  char buf[PATH_MAX];
  struct stat d{};
  if (!realpath(dir.c_str(), buf) || stat(buf, &d) != 0) return dir;
  std::string at = buf;
  for (;;) {
    // Anyone may have made a .git in a shared folder such as /tmp: the search ends there.
    struct stat folder{};
    if (stat(at.c_str(), &folder) != 0 || sharedMode(folder.st_mode)) return dir;
    std::string git = (at == "/" ? "" : at) + "/.git";
    struct stat st{};
    if (lstat(git.c_str(), &st) == 0) {
      return S_ISDIR(st.st_mode) && st.st_dev == d.st_dev && st.st_uid == geteuid() ? git : dir;
    }
    if (at == "/") return dir;
    at = folderOf(at);
  }
}

std::expected<void, Error> appendToFile(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  auto fail = [&](std::string_view op, int e) {
    close(fd);
    return std::unexpected(sysError(op, path, e));
  };
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail("stat", errno);
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected(Error{"write " + path + ": not a regular file"});
  }
  if (!(st.st_mode & S_IWUSR)) {
    close(fd);
    return std::unexpected(Error{"write " + path + ": the file is read-only"});
  }
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, off_t(text.size())) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return fail("reserve space for", errno);
  }
  if (!writeAll(fd, text)) {
    int e = errno;
    (void)ftruncate(fd, st.st_size);
    return fail("write", e);
  }
  if (close(fd) != 0) return std::unexpected(sysError("close", path, errno));
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, Error> ensureDir(const std::string& path) {
  if (dirExists(path)) return {};
  std::string clean = cleanPath(path);
  // Create each missing element from the top down.
  for (size_t pos = clean[0] == '/' ? 1 : 0; pos <= clean.size(); pos++) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    std::string part = clean.substr(0, pos);
    if (part.empty() || part == "." || part == "..") continue;
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(sysError("mkdir", part, errno));
    if (!dirExists(part)) return std::unexpected(sysError("mkdir", part, ENOTDIR));
  }
  return {};
}

std::string getPWD() {
  // $PWD keeps the symbolic links the caller went through, so that a root passed as
  // PROJECT_ROOT=$PWD and one taken from the working folder hash alike.
  std::string pwd = envStr("PWD");
  if (!pwd.empty() && pwd[0] == '/') {
    struct stat a{}, b{};
    if (stat(pwd.c_str(), &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return pwd;
  }
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return "";
  return buf;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
      // dropped
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "" : cleanPath(joined);
}

std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool validPattern(std::string_view p) {
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '\\') {
      if (++i == p.size()) return false;
    } else if (p[i] == '[') {
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) j++;
      if (j < p.size() && p[j] == ']') j++;  // a leading ] is a member
      while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
      if (j >= p.size()) return false;
      i = j;
    }
  }
  return true;
}

std::vector<std::string> listMatching(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  if (!validPattern(pattern)) return names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, size_t(n));
  // The kernel marks a replaced executable; the path itself is what the caller wants.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  return path;
}

EditLock::~EditLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
}

std::expected<EditLock, Error> lockForEdit(const std::string& path, int waitMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // Polled rather than blocking, so that the wait is bounded; the cycles it guards take
  // milliseconds, so the pauses stay short.
  int pause = 1;
  auto waitMore = [&] {
    if (Clock::now() >= deadline) return false;
    usleep(useconds_t(pause) * 1000);
    pause = std::min(pause * 2, 20);
    return true;
  };
  for (;;) {
    const std::string target = writeTarget(path);
    struct stat st{};
    const bool file = lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string what = file ? target : folderOf(target);
    int fd = -1;
    if (file) {
      fd = open(target.c_str(), O_RDONLY | kQuietOpen);
      if (fd < 0 && errno == EACCES) fd = open(target.c_str(), O_WRONLY | kQuietOpen);
      // Neither readable nor writable: this user can change nothing in it.
      if (fd < 0 && errno == EACCES) return EditLock();
    } else {
      fd = open(what.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return EditLock();
    }
    if (fd < 0 && errno == ENOENT && Clock::now() < deadline) continue;  // removed between the look and the open
    if (fd < 0) return std::unexpected(sysError("lock", what, errno));
    EditLock lock(fd);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(sysError("lock", what, errno));
      if (!waitMore()) return std::unexpected(Error{"lock " + what + ": still held by another process"});
    }
    // The writer we waited for may have renamed a new file over the name, removed it or
    // created it: then this lock guards something no longer there, and the next look
    // finds what is.
    const std::string again = writeTarget(path);
    struct stat now{}, held{};
    const bool nowFile = lstat(again.c_str(), &now) == 0 && S_ISREG(now.st_mode);
    if (again == target && nowFile == file &&
        (!file || (fstat(fd, &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino))) {
      return lock;
    }
    if (Clock::now() >= deadline) return std::unexpected(Error{"lock " + what + ": still held by another process"});
  }
}

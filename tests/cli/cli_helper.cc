#include "cli_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "process.h"

extern char** environ;

Result run(const Run& r) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Later steps win: inherited variables, then r.env, then r.unsetEnv, so a name in both of the
  // last two is absent from the child.
  for (const auto& [k, v] : r.env) env[k] = v;
  for (const auto& k : r.unsetEnv) env.erase(k);
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into envStrings, which must stay unchanged until the spawn; argv depends
  // on argStrings in the same way.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = r.program.empty() ? QUORVANE_BIN : r.program;
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), r.args.begin(), r.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outp[2], errp[2], inp[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold a
  // write end of its own input and never see it end. The dup2 copies on 0, 1 and 2 stay open.
  if (pipe2(outp, O_CLOEXEC) || pipe2(errp, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (r.input && pipe2(inp, O_CLOEXEC)) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (r.closedStdin) {
    posix_spawn_file_actions_addclose(&fa, 0);
  } else if (r.input) {
    posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  if (!r.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, r.cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent holds these write ends, its reads below cannot reach end of file.
  close(outp[1]);
  close(errp[1]);
  if (inp[0] >= 0) close(inp[0]);
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + strerror(rc));

  Result res;
  std::string_view toWrite = r.input ? std::string_view(*r.input) : std::string_view();
  int wfd = inp[1];
  // Non-blocking, so a large input cannot stall the loop while the child waits for its own output
  // to be read.
  if (wfd >= 0) fcntl(wfd, F_SETFL, O_NONBLOCK);
  if (wfd >= 0 && toWrite.empty()) close(wfd), wfd = -1;
  bool outOpen = true, errOpen = true;
  // A child that exits without reading its input makes write fail, handled below as w < 0, instead
  // of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  while (outOpen || errOpen || wfd >= 0) {
    pollfd p[3];
    int n = 0;
    if (outOpen) p[n++] = {outp[0], POLLIN, 0};
    if (errOpen) p[n++] = {errp[0], POLLIN, 0};
    if (wfd >= 0) p[n++] = {wfd, POLLOUT, 0};
    // A child silent this long has hung; ctest's own limit (600 s) is later still. On two
    // loaded cores a sanitizer build can be quiet for a minute on a large input.
    if (poll(p, nfds_t(n), 240000) <= 0) break;
    for (int i = 0; i < n; i++) {
      if (!p[i].revents) continue;
      if (p[i].fd == wfd) {
        ssize_t w = write(wfd, toWrite.data(), toWrite.size());
        if (w > 0) toWrite.remove_prefix(size_t(w));
        if (w < 0 || toWrite.empty()) close(wfd), wfd = -1;
        continue;
      }
      char buf[65536];
      ssize_t got = read(p[i].fd, buf, sizeof buf);
      std::string& dst = p[i].fd == outp[0] ? res.out : res.err;
      if (got > 0) {
        dst.append(buf, size_t(got));
      } else {
        (p[i].fd == outp[0] ? outOpen : errOpen) = false;
      }
    }
  }
  if (wfd >= 0) close(wfd);
  close(outp[0]);
  close(errp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

Result quorvane(std::vector<std::string> args, const std::string& cwd, std::map<std::string, std::string> env) {
  Run r;
  r.args = std::move(args);
  r.cwd = cwd;
  r.env = std::move(env);
  return run(r);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  // Resolved, so that paths the executable reports compare equal.
  path_ = std::filesystem::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Entries cannot be removed from a folder without write permission, which a test may have taken
  // away. Errors go to ec, as a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(const char* name) : name_(name) {
  // old_ stays empty for an unset variable, which keeps it apart from one set to an empty string.
  // name_ is only a pointer, so the name must outlive the guard.
  if (const char* v = std::getenv(name)) old_ = v;
}

EnvGuard::~EnvGuard() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
  tzset();
}

void EnvGuard::set(const std::string& value) {
  setenv(name_, value.c_str(), 1);
  tzset();
}

void EnvGuard::unset() {
  unsetenv(name_);
  tzset();
}

void writeText(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("write " + path);
}

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as an empty string, like an empty file.
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<LocalUser> otherLocalUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* pw = getpwnam("qvother");
  if (!pw) {
    Run r;
    r.program = "/usr/sbin/useradd";
    r.args = {"-M", "-r", "-s", "/usr/sbin/nologin", "qvother"};
    run(r);
    pw = getpwnam("qvother");
  }
  if (!pw || pw->pw_uid == 0) return std::nullopt;
  return LocalUser{pw->pw_uid, pw->pw_gid};
}

int runAsUser(const LocalUser& user, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0)
      _exit(125);
    // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8 bits
    // of the result arrive, so 256 would read as 0.
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> gitEnv(const TempDir& top) {
  return {{"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CEILING_DIRECTORIES", top.path()},
          {"HOME", top.path()}};
}

std::string gitIn(const TempDir& top, const std::string& repo, std::vector<std::string> args) {
  std::vector<std::string> env;
  for (const auto& [k, v] : gitEnv(top)) env.push_back(k + "=" + v);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  args.insert(args.begin(), {"-C", repo});
  RunOptions opts;
  opts.env = &env;
  CmdResult r = runCmdWith("git", args, opts);
  EXPECT_FALSE(r.error) << ::testing::PrintToString(args) << ": " << r.output;
  return r.output;
}

Result runAs(const LocalUser& user, Run r) {
  std::string program = r.program.empty() ? QUORVANE_BIN : r.program;
  std::vector<std::string> args{"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                                "--clear-groups", program};
  args.insert(args.end(), r.args.begin(), r.args.end());
  r.args = std::move(args);
  r.program = "/usr/bin/setpriv";
  return run(r);
}

pid_t spawnQuorvane(const std::string& root, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string_view v = *e;
    if (!v.starts_with("PROJECT_ROOT=") && !v.starts_with("QUORVANE_CHILD=") && !v.starts_with("PWD=")) env.emplace_back(v);
  }
  env.push_back("PROJECT_ROOT=" + root);
  env.push_back("PWD=" + root);
  std::vector<char*> argv{const_cast<char*>(QUORVANE_BIN)}, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, QUORVANE_BIN, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "fs.h"
#include "text.h"

extern char** environ;

std::expected<std::string, Error> execLookPath(const std::string& name) {
  auto executable = [](const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (contains(name, "/")) {
    if (executable(name)) return name;
    return std::unexpected(Error{"exec: \"" + name + "\": not an executable file"});
  }
  // Only absolute folders: an empty or relative element would search the working folder,
  // where agents write, so a planted ./git or ./tmux could run in place of the real one.
  std::string path = envStr("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string full = dir + "/" + name;
    if (executable(full)) return full;
  }
  return std::unexpected(Error{"exec: \"" + name + "\": executable file not found in $PATH"});
}

static int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

static std::optional<Error> exitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    // The conventional lower-case form: "signal: killed", "signal: terminated".
    std::string name = strsignal(WTERMSIG(status));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (WCOREDUMP(status)) name += " (core dumped)";
    return Error{"signal: " + name};
  }
  return Error{"exit status unknown"};
}

// Takes what the non-blocking pipe holds now: to its end, or until it has nothing more.
static void drain(int fd, std::string& out) { readToEnd(fd, out, 65536); }

CmdResult runCmdWith(const std::string& name, const std::vector<std::string>& args, const RunOptions& opts) {
  auto timeout = opts.timeout;
  if (opts.deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*opts.deadline - std::chrono::steady_clock::now());
    timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
  }
  CmdResult res;
  // Past the deadline nothing is started: a quick command would otherwise still slip through.
  if (timeout.count() <= 0) {
    res.error = Error{"context deadline exceeded"};
    res.timedOut = true;
    return res;
  }
  std::string program = name;
  if (!contains(name, "/")) {
    auto found = execLookPath(name);
    if (!found) {
      res.error = found.error();
      return res;
    }
    program = *found;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    res.error = Error{"pipe: " + errnoText(errno)};
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!opts.terminal) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  }
  // Nothing the caller inherited reaches the child: a tmux server started here lives on
  // and would hold those descriptors open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out can end everything the child started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored SIGCHLD survives exec; the child gets the default, like every other program.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &chld);
  posix_spawnattr_setflags(
      &attr, short((opts.terminal ? 0 : POSIX_SPAWN_SETPGROUP) | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // With SIGCHLD ignored (a parent's `trap '' CHLD` is inherited) the kernel reaps the
  // child itself and its exit status is lost; take the default so that waitpid sees it.
  struct sigaction current{};
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) signal(SIGCHLD, SIG_DFL);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  bool ownEnv = opts.env || !opts.unsetEnv.empty();
  if (ownEnv) {
    auto removed = [&](std::string_view entry) {
      std::string_view name = entry.substr(0, entry.find('='));
      return std::find(opts.unsetEnv.begin(), opts.unsetEnv.end(), name) != opts.unsetEnv.end();
    };
    if (opts.env) {
      for (const auto& e : *opts.env) {
        if (!removed(e)) envp.push_back(const_cast<char*>(e.c_str()));
      }
    } else {
      for (char** e = environ; *e; e++) {
        if (!removed(*e)) envp.push_back(*e);
      }
    }
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), ownEnv ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    res.error = Error{"fork/exec " + program + ": " + errnoText(rc)};
    return res;
  }

  int rd = fds[0];
  fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);
  int pidfd = openPidfd(pid);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool pipeOpen = true;
  int status = 0;

  while (true) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno == ECHILD) {
      // Reaped by someone else: the child has ended, but its status is unknown.
      if (pipeOpen) drain(rd, res.output);
      if (pidfd >= 0) close(pidfd);
      close(rd);
      res.error = Error{"wait: no child processes"};
      return res;
    }
    if (w == pid) {
      // Whatever the child wrote is in the pipe by now; a grandchild may keep the pipe
      // open, so take what is there and stop.
      if (pipeOpen) drain(rd, res.output);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (!opts.terminal) kill(-pid, SIGKILL);  // a terminal child shares this process's group
      kill(pid, SIGKILL);  // in case the child left its group
      waitpid(pid, &status, 0);
      if (pipeOpen) drain(rd, res.output);
      if (pidfd >= 0) close(pidfd);
      close(rd);
      res.error = Error{"context deadline exceeded"};
      res.timedOut = true;
      return res;
    }
    pollfd p[2];
    int n = 0;
    if (pipeOpen) p[n++] = {rd, POLLIN, 0};
    if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    // Without a pidfd, wake up now and then to notice the child's exit.
    int wait = int(std::min<int64_t>(left.count(), pidfd >= 0 ? left.count() : 20));
    if (n == 0) {
      usleep(useconds_t(std::min(wait, 20)) * 1000);
      continue;
    }
    int pr = poll(p, nfds_t(n), wait);
    if (pr < 0) {
      if (errno != EINTR) usleep(20000);  // keep honouring the time-out; never block in waitpid
      continue;
    }
    if (pipeOpen && pr > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[65536];
      ssize_t got = read(rd, buf, sizeof buf);
      if (got > 0) {
        res.output.append(buf, size_t(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        pipeOpen = false;  // all writers gone: only the exit remains to be seen
      }
    }
  }
  if (pidfd >= 0) close(pidfd);
  close(rd);
  res.error = exitError(status);
  return res;
}

CmdResult runCmdTimeout(const std::string& name, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
  return runCmdWith(name, args, RunOptions{.timeout = timeout});
}

CmdResult runCmd(const std::string& name, const std::vector<std::string>& args, Deadline deadline) {
  return runCmdWith(name, args, RunOptions{.deadline = deadline});
}

namespace {

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..." with the start time as field
// 22. The name may hold spaces and parentheses, so the fields are counted after its last ")".
std::optional<ProcessInfo> readProcStat(int pid) {
  auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  size_t open = text->find('('), close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo st;
  st.pid = pid;
  st.comm = text->substr(open + 1, close - open - 1);
  std::vector<std::string> rest = fields(std::string_view(*text).substr(close + 1));
  // rest[0] is field 3 (state), rest[1] field 4 (ppid), rest[3] field 6 (session), rest[19]
  // field 22 (starttime).
  if (rest.size() < 20 || rest[0].empty()) return std::nullopt;
  st.state = rest[0][0];
  st.ppid = int(mustAtoi(rest[1]));
  st.sid = int(mustAtoi(rest[3]));
  st.startTicks = uint64_t(mustAtoi(rest[19]));
  return st;
}

bool ended(const ProcessInfo& p) { return p.state == 'Z' || p.state == 'X'; }

std::optional<ProcessInfo> searchBelow(const std::vector<ProcessInfo>& procs, int parent, const std::string& want,
                                       int depth) {
  if (depth > 4) return std::nullopt;
  for (const ProcessInfo& p : procs) {
    if (p.ppid != parent) continue;
    if (!ended(p) && contains(toLower(p.comm), want)) return p;
    int next = p.comm == "bash" && isCommandScriptChildShell(p.pid, parent) ? depth : depth + 1;
    if (auto found = searchBelow(procs, p.pid, want, next)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProcessInfo> listProcesses() {
  std::vector<ProcessInfo> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (!isDecimal(e->d_name)) continue;
    if (auto st = readProcStat(int(mustAtoi(e->d_name)))) out.push_back(std::move(*st));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

std::optional<ProcessInfo> processInfo(int pid) {
  if (pid <= 0) return std::nullopt;
  return readProcStat(pid);
}

std::optional<ProcessInfo> processIn(const std::vector<ProcessInfo>& procs, int pid) {
  auto it = std::lower_bound(procs.begin(), procs.end(), pid, [](const ProcessInfo& p, int id) { return p.pid < id; });
  if (it == procs.end() || it->pid != pid) return std::nullopt;
  return *it;
}

std::optional<ProcessInfo> findPaneAgent(const std::vector<ProcessInfo>& procs, int panePID,
                                         std::string_view pattern) {
  if (panePID <= 0) return std::nullopt;
  const std::string want = toLower(pattern);
  if (auto below = searchBelow(procs, panePID, want, 0)) return below;
  // Only a process its parent left: one deeper below the pane than the search reaches is
  // none, as for the heartbeat.
  std::set<int> below{panePID};
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessInfo& p : procs) {
      if (below.contains(p.ppid) && below.insert(p.pid).second) grew = true;
    }
  }
  for (const ProcessInfo& p : procs) {
    if (p.sid == panePID && !below.contains(p.pid) && !ended(p) && contains(toLower(p.comm), want)) return p;
  }
  return std::nullopt;
}

bool agentHeld(const ProcessInfo& agent, int panePID,
               const std::function<std::optional<ProcessInfo>(int)>& processById) {
  std::optional<ProcessInfo> p = agent;
  // A chain longer than the search's five generations (and a few more) is no pane's.
  for (int steps = 0; p && p->pid != panePID && p->pid > 1 && steps < 8; steps++) {
    if (p->state == 'T') return true;
    p = processById(p->ppid);
  }
  return false;
}

namespace {

// The command line of bash running a command script ("bash\0<folder>/cmd-….sh\0"), or "".
std::string scriptShellCmdline(int pid) {
  auto line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!line || !line->starts_with(std::string("bash\0", 5)) || !line->ends_with(std::string(".sh\0", 4))) return "";
  std::string_view script = std::string_view(*line).substr(5, line->size() - 6);
  if (script.find('\0') != std::string_view::npos || !baseName(script).starts_with("cmd-")) return "";
  return *line;
}

}  // namespace

bool isCommandScriptChildShell(int pid, int parent) {
  std::string mine = scriptShellCmdline(pid);
  return !mine.empty() && readFile("/proc/" + std::to_string(parent) + "/cmdline").value_or("") == mine;
}

bool isCommandScriptRecorder(int pid) {
  auto st = readProcStat(pid);
  if (!st) return false;
  if (st->comm == "tmux") return !scriptShellCmdline(st->ppid).empty();
  std::string mine = scriptShellCmdline(pid);
  return !mine.empty() && readFile("/proc/" + std::to_string(st->ppid) + "/cmdline").value_or("") != mine;
}

namespace {

bool ownedByUser(int pid) {
  struct stat st{};
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == geteuid();
}

int sendSignal(const ProcessRef& p, int sig) {
  int fd = openProcessHandle(p);
#ifdef SYS_pidfd_send_signal
  if (fd >= 0) {
    int r = int(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
    close(fd);
    return r;
  }
#endif
  if (fd >= 0) close(fd);
  return processRunning(p) ? kill(p.pid, sig) : -1;
}

}  // namespace

namespace {

// The children of every thread of `pid` (a thread's own children are listed under it).
std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (!isDecimal(e->d_name)) continue;
    std::string text = readFile(tasks + "/" + e->d_name + "/children").value_or("");
    for (const std::string& kid : fields(text)) out.push_back(int(mustAtoi(kid)));
  }
  closedir(d);
  return out;
}

}  // namespace

std::vector<ProcessRef> processesOfSessions(const std::vector<int>& leaders) {
  std::vector<ProcessRef> out;
  if (leaders.empty()) return out;
  const int self = int(getpid());
  auto take = [&](const ProcessInfo& p) {
    if (p.pid != self && p.state != 'Z' && ownedByUser(p.pid) &&
        std::none_of(out.begin(), out.end(), [&](const ProcessRef& r) { return r.pid == p.pid; }))
      out.push_back(ProcessRef{p.pid, p.startTicks});
  };
  // While every leader lives, its tree holds what runs in its terminal (what left it by
  // its own setsid is no longer the pane's): a walk down the children lists, far quicker
  // than reading every process. A leader gone has left its processes to another parent:
  // then every process is looked at for its terminal session.
  bool leadersLive = true;
  std::vector<ProcessInfo> tree;
  for (int leader : leaders) {
    auto st = readProcStat(leader);
    if (!st || st->state == 'Z' || st->sid != leader) {
      leadersLive = false;
      break;
    }
    tree.push_back(*st);
  }
  if (leadersLive) {
    for (size_t i = 0; i < tree.size(); i++) {
      for (int kid : childrenOf(tree[i].pid)) {
        if (auto st = readProcStat(kid)) tree.push_back(*st);
      }
    }
    for (const ProcessInfo& p : tree) take(p);
    return out;
  }
  for (const ProcessInfo& p : listProcesses()) {
    if (std::find(leaders.begin(), leaders.end(), p.sid) != leaders.end()) take(p);
  }
  return out;
}

namespace {

// Waits until none of `left` runs or `deadline` has passed; gives those still running.
std::vector<ProcessRef> waitForEnd(std::vector<ProcessRef> left, std::chrono::steady_clock::time_point deadline) {
  while (!left.empty()) {
    std::vector<pollfd> fds;
    std::vector<ProcessRef> watched;
    for (const ProcessRef& p : left) {
      if (!processRunning(p)) continue;
      int fd = openProcessHandle(p);
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      watched.push_back(p);
    }
    left = std::move(watched);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.empty() || wait.count() <= 0) {
      for (const pollfd& f : fds) close(f.fd);
      break;
    }
    // Woken by each end; without pidfds, looked at every 20 ms.
    if (fds.size() == left.size()) {
      poll(fds.data(), fds.size(), int(wait.count()));
    } else {
      poll(nullptr, 0, int(std::min<int64_t>(wait.count(), 20)));
    }
    for (const pollfd& f : fds) close(f.fd);
  }
  return left;
}

}  // namespace

void endProcesses(const std::vector<ProcessRef>& procs, std::chrono::milliseconds grace) {
  std::vector<ProcessRef> left;
  for (const ProcessRef& p : procs) {
    if (sendSignal(p, SIGTERM) == 0) left.push_back(p);
  }
  left = waitForEnd(std::move(left), std::chrono::steady_clock::now() + grace);
  for (const ProcessRef& p : left) sendSignal(p, SIGKILL);
  // A killed process takes a moment to be gone: when this returns, it is.
  waitForEnd(std::move(left), std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

std::vector<std::string> userProcessArguments() {
  std::vector<std::string> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (!isDecimal(e->d_name) || !ownedByUser(int(mustAtoi(e->d_name)))) continue;
    auto cmdline = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    if (!cmdline) continue;
    std::string_view rest = *cmdline;
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) continue;
    rest.remove_prefix(nul + 1);
    for (size_t pos = 0; pos < rest.size();) {
      size_t end = rest.find('\0', pos);
      if (end == std::string_view::npos) end = rest.size();
      out.emplace_back(rest.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  closedir(d);
  return out;
}

std::optional<ProcessRef> processRef(int pid) {
  if (pid <= 0) return std::nullopt;
  auto st = readProcStat(pid);
  if (!st) return std::nullopt;
  return ProcessRef{st->pid, st->startTicks};
}

bool processRunning(const ProcessRef& p) {
  auto st = readProcStat(p.pid);
  return st && st->startTicks == p.startTicks && st->state != 'Z' && st->state != 'X';
}

int openProcessHandle(const ProcessRef& p) {
  int fd = openPidfd(p.pid);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Opened after the check would be too late: the id may have gone to another process.
  if (!processRunning(p)) {
    close(fd);
    return -1;
  }
  return fd;
}

int64_t processAgeSeconds(const ProcessRef& p) {
  auto uptime = readFile("/proc/uptime");
  long ticks = sysconf(_SC_CLK_TCK);
  if (!uptime || ticks <= 0) return 0;
  double up = std::strtod(uptime->c_str(), nullptr);
  double age = up - double(p.startTicks) / double(ticks);
  return age > 0 ? int64_t(age) : 0;
}

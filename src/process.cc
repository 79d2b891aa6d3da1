#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs.h"
#include "proc_table.h"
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

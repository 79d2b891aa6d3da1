#include "proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "fs.h"
#include "text.h"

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

bool sameAndRunning(const std::optional<ProcessInfo>& st, const ProcessRef& p) {
  return st && st->startTicks == p.startTicks && !ended(*st);
}

}  // namespace

ProcTable::ProcTable(std::vector<ProcessInfo> procs, std::map<int, std::string> cmdlines)
    : made_(true), listed_(true), all_(std::move(procs)), cmdlines_(std::move(cmdlines)) {
  std::sort(all_.begin(), all_.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
}

const std::vector<ProcessInfo>& ProcTable::all() const {
  if (listed_) return all_;
  listed_ = true;
  DIR* d = opendir("/proc");
  if (!d) return all_;
  while (dirent* e = readdir(d)) {
    if (!isDecimal(e->d_name)) continue;
    const int pid = int(mustAtoi(e->d_name));
    if (auto [it, fresh] = byId_.try_emplace(pid); fresh) it->second = readProcStat(pid);
  }
  closedir(d);
  // A process asked for before stays as it was read then, whether it has gone since or not.
  for (const auto& [pid, p] : byId_) {
    if (p) all_.push_back(*p);
  }
  byId_.clear();
  return all_;
}

std::optional<ProcessInfo> ProcTable::find(int pid) const {
  if (pid <= 0) return std::nullopt;
  if (listed_) {
    auto it = std::lower_bound(all_.begin(), all_.end(), pid, [](const ProcessInfo& p, int id) { return p.pid < id; });
    if (it == all_.end() || it->pid != pid) return std::nullopt;
    return *it;
  }
  auto [it, fresh] = byId_.try_emplace(pid);
  if (fresh) it->second = readProcStat(pid);
  return it->second;
}

const std::string& ProcTable::cmdline(int pid) const {
  auto [it, fresh] = cmdlines_.try_emplace(pid);
  if (fresh && !made_) it->second = readFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  return it->second;
}

bool ProcTable::running(const ProcessRef& p) const { return sameAndRunning(find(p.pid), p); }

int64_t ProcTable::ageSeconds(const ProcessRef& p) const {
  if (!uptime_) {
    uptime_ = -1;
    if (!made_) {
      if (auto text = readFile("/proc/uptime")) uptime_ = std::strtod(text->c_str(), nullptr);
    }
  }
  long ticks = sysconf(_SC_CLK_TCK);
  if (*uptime_ < 0 || ticks <= 0) return 0;
  double age = *uptime_ - double(p.startTicks) / double(ticks);
  return age > 0 ? int64_t(age) : 0;
}

ProcTable listProcesses() {
  ProcTable t;
  t.all();
  return t;
}

namespace {

// The command line of bash running a command script ("bash\0<folder>/cmd-….sh\0"), or "".
std::string scriptShellCmdline(const ProcTable& procs, int pid) {
  const std::string& line = procs.cmdline(pid);
  if (!line.starts_with(std::string("bash\0", 5)) || !line.ends_with(std::string(".sh\0", 4))) return "";
  std::string_view script = std::string_view(line).substr(5, line.size() - 6);
  if (script.find('\0') != std::string_view::npos || !baseName(script).starts_with("cmd-")) return "";
  return line;
}

std::optional<ProcessInfo> searchBelow(const ProcTable& procs, int parent, const std::string& want, int depth) {
  if (depth > 4) return std::nullopt;
  for (const ProcessInfo& p : procs.all()) {
    if (p.ppid != parent) continue;
    if (!ended(p) && contains(toLower(p.comm), want)) return p;
    int next = p.comm == "bash" && isCommandScriptChildShell(p.pid, parent, procs) ? depth : depth + 1;
    if (auto found = searchBelow(procs, p.pid, want, next)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessInfo> findPaneAgent(const ProcTable& procs, int panePID, std::string_view pattern) {
  if (panePID <= 0) return std::nullopt;
  const std::string want = toLower(pattern);
  if (auto below = searchBelow(procs, panePID, want, 0)) return below;
  // Only a process its parent left: one deeper below the pane than the search reaches is
  // none, as for the heartbeat.
  std::set<int> below{panePID};
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessInfo& p : procs.all()) {
      if (below.contains(p.ppid) && below.insert(p.pid).second) grew = true;
    }
  }
  for (const ProcessInfo& p : procs.all()) {
    if (p.sid == panePID && !below.contains(p.pid) && !ended(p) && contains(toLower(p.comm), want)) return p;
  }
  return std::nullopt;
}

bool agentHeld(const ProcessInfo& agent, int panePID, const ProcTable& procs) {
  std::optional<ProcessInfo> p = agent;
  // A chain longer than the search's five generations (and a few more) is no pane's.
  for (int steps = 0; p && p->pid != panePID && p->pid > 1 && steps < 8; steps++) {
    if (p->state == 'T') return true;
    p = procs.find(p->ppid);
  }
  return false;
}

bool isCommandScriptChildShell(int pid, int parent, const ProcTable& procs) {
  std::string mine = scriptShellCmdline(procs, pid);
  return !mine.empty() && procs.cmdline(parent) == mine;
}

bool isCommandScriptRecorder(int pid, const ProcTable& procs) {
  auto st = procs.find(pid);
  if (!st) return false;
  if (st->comm == "tmux") return !scriptShellCmdline(procs, st->ppid).empty();
  std::string mine = scriptShellCmdline(procs, pid);
  return !mine.empty() && procs.cmdline(st->ppid) != mine;
}

std::optional<ProcessRef> processRef(int pid) {
  if (pid <= 0) return std::nullopt;
  auto st = readProcStat(pid);
  if (!st) return std::nullopt;
  return ProcessRef{st->pid, st->startTicks};
}

bool processRunning(const ProcessRef& p) { return sameAndRunning(readProcStat(p.pid), p); }

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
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

std::vector<ProcessRef> processesOfSessions(const ProcTable& procs, const std::vector<int>& leaders) {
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
    auto st = procs.find(leader);
    if (!st || st->state == 'Z' || st->sid != leader) {
      leadersLive = false;
      break;
    }
    tree.push_back(*st);
  }
  if (leadersLive) {
    for (size_t i = 0; i < tree.size(); i++) {
      for (int kid : childrenOf(tree[i].pid)) {
        if (auto st = procs.find(kid)) tree.push_back(*st);
      }
    }
    for (const ProcessInfo& p : tree) take(p);
    return out;
  }
  for (const ProcessInfo& p : procs.all()) {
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

// Test helpers: run the built executable as a process, and temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct Run {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // set on top of the test's own environment
  std::vector<std::string> unsetEnv;
  std::string cwd;                         // empty: the test's working directory
  std::optional<std::string> input;        // standard input; none: /dev/null
  bool closedStdin = false;                // start with standard input closed
  std::string program;                     // empty: the quorvane executable
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal when killed
};

Result run(const Run& r);
// Shorthand: quorvane with these arguments in `cwd`.
Result quorvane(std::vector<std::string> args, const std::string& cwd = "",
                std::map<std::string, std::string> env = {});

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets or clears one environment variable for the test's own process and puts the old
// value back at the end of the scope (re-reading TZ, which the time functions cache).
class EnvGuard {
 public:
  explicit EnvGuard(const char* name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& value);
  void unset();

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A second local user for files that "someone else" planted: qvother, made with useradd
// when it is missing and the tests run as root. None when the tests are not root (only
// root can give a file to another user) or no user can be made.
struct LocalUser {
  uid_t uid;
  gid_t gid;
};
std::optional<LocalUser> otherLocalUser();
#define SKIP_WITHOUT_OTHER_USER(u)                                                               \
  if (!(u)) GTEST_SKIP() << "no second local user can be made (the tests need root and useradd)"
// The same run as `user`, through setpriv (the program and the folders on its way must be
// open to them).
Result runAs(const LocalUser& user, Run r);
// quorvane started without waiting, its output discarded, in `root` with PROJECT_ROOT and
// PWD set to it (and QUORVANE_CHILD of the test's own environment dropped), so that a test
// can kill it wherever it is; -1 when it cannot be started.
pid_t spawnQuorvane(const std::string& root, const std::vector<std::string>& args);
// Runs `body` in a forked child as `user`; the child's exit status is `body`'s result
// (128 + signal when it was killed).
int runAsUser(const LocalUser& user, const std::function<int()>& body);

// git without the machine's global and system configuration, and never finding a
// repository above the test's folder `top`.
std::map<std::string, std::string> gitEnv(const TempDir& top);
// git -C repo with these arguments, in gitEnv(top); its output (a failure is a test failure).
std::string gitIn(const TempDir& top, const std::string& repo, std::vector<std::string> args);

void writeText(const std::string& path, const std::string& content);
std::string readText(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> listDir(const std::string& dir);

// Failures found on other threads, reported on the test's own thread.
class Problems {
 public:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    if (list_.size() < 20) list_.push_back(std::move(what));
    count_++;
  }
  void report() const {
    EXPECT_EQ(count_, 0u);
    for (const auto& p : list_) ADD_FAILURE() << p;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
  size_t count_ = 0;
};

/*
 * Starts a program with a merged environment, its input from /dev/null and both output streams
 * appended to one file, then polls for its exit. Without limits it uses posix_spawn; with them it
 * forks, since the limits must be set between fork and exec. The exit status is kept once the
 * child is reaped, and both waiting and killing depend on that. Separate helpers poll a server's
 * health address and report the children's peak memory.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "platform/environment.h"

namespace korvane::testing {

namespace {

// fork and exec with the limits set in between; the child calls only async-signal-safe
// functions, as a fork of a threaded process must.
pid_t spawn_limited(const char* exe, char* const argv[], char* const envp[],
                    const std::filesystem::path& output_file, const ChildProcess::Limits& limits) {
  // Opened before the fork so that a failure can be returned to the caller. O_CLOEXEC closes this
  // descriptor at exec, while the dup2 copies on 1 and 2 stay open.
  const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0)
    return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [resource, value] : limits) {
      // Soft and hard limit are equal, so an unprivileged child cannot raise its own limit again.
      const rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0)
        ::_exit(127);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
      ::_exit(127);
    ::execve(exe, argv, envp);
    ::_exit(127);
  }
  ::close(out);
  // A failed setrlimit or exec shows up later as exit status 127, not as an error here.
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& exe, std::vector<std::string> args,
                           std::map<std::string, std::string> env,
                           const std::filesystem::path& output_file, const Limits& limits) {
  std::map<std::string, std::string> merged;
  for (const std::string& entry : platform::current_environment().for_child()) {
    // Split at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos)
      merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [key, value] : env)
    merged[key] = value;
  std::vector<std::string> env_strings;
  for (auto& [key, value] : merged)
    env_strings.push_back(key + "=" + value);
  // The pointers refer into env_strings, which must be complete by now: growing it could move the
  // strings.
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe_text = exe.string();
  std::vector<char*> argv{exe_text.data()};
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  if (!limits.empty()) {
    pid_ = spawn_limited(exe_text.c_str(), argv.data(), envp.data(), output_file, limits);
    if (pid_ < 0)
      throw std::runtime_error("fork failed for " + exe_text);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Both streams share one open file, so their output lands in the order it was written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, exe_text.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("posix_spawn failed for " + exe_text);
}

ChildProcess::~ChildProcess() {
  terminate();
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A reaped pid cannot be waited for again, so later calls answer from the stored status.
  if (status_)
    return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A signal death is reported as shells do: SIGKILL (9) gives 137, while a plain exit with 3
      // gives 3.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::terminate() {
  // After reaping, the pid may belong to another process, and kill() with 0 or a negative pid
  // would signal whole groups.
  if (pid_ <= 0 || status_)
    return;
  ::kill(pid_, SIGKILL);
  // SIGKILL only ends the child; this wait reaps it, so no zombie is left.
  wait_exit(std::chrono::seconds(5));
}

bool wait_for_health(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    httplib::Client client("127.0.0.1", port);
    // 200000 microseconds, so one attempt to connect takes at most 0.2 s.
    client.set_connection_timeout(0, 200000);
    if (auto res = client.Get("/health"); res && res->status == 200)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

long children_peak_resident_kib() {
  rusage usage{};
  // Covers only children already waited for, and gives the largest single one, not a sum. Linux
  // reports it in KiB.
  return ::getrusage(RUSAGE_CHILDREN, &usage) == 0 ? usage.ru_maxrss : -1;
}

}  // namespace korvane::testing

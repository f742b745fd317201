/*
 * Finds a program and runs it to its end or a time limit, collecting its output. Standard output
 * and standard error share one pipe, which is read until it closes or time runs out; only then is
 * the child reaped. Because run_program doesn't search PATH, a bare name has to go through
 * find_program first, as the Wine command does.
 */
#include "platform/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // Folders often carry the execute bit too, so the type is checked as well.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Waits for the child, killing it first when `kill_first` is set; gives its exit code or -1.
int reap(pid_t pid, bool kill_first) {
  if (kill_first)
    ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  // A child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty())
    return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    fs::path path(name);
    return is_executable_file(path) ? std::optional<fs::path>(path) : std::nullopt;
  }
  const std::string search = env_value("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t pos = 0;
  // The bound includes the size, so the last folder is handled and the step past it ends the loop.
  // Empty entries are skipped: "/a::/b" tries /a and /b.
  while (pos <= search.size()) {
    size_t end = search.find(':', pos);
    if (end == std::string::npos)
      end = search.size();
    const std::string folder = search.substr(pos, end - pos);
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / std::string(name);
      if (is_executable_file(candidate))
        return candidate;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProgramRun run;
  if (argv.empty()) {
    run.error = "no program given";
    return run;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  int read_fd = pipe_fds[0];
  int write_fd = pipe_fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, while the pipe's original ends keep it.
  posix_spawn_file_actions_adddup2(&actions, write_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_fd, STDERR_FILENO);
  // Nothing else of this process (sockets, files) leaks into the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env = current_environment().for_child();
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp_of(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go, or the read below would never see the end of the output.
  close_fd(write_fd);
  if (spawned != 0) {
    close_fd(read_fd);
    run.error = std::strerror(spawned);
    return run;
  }
  run.started = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so less than one counts as expired. Output read
    // so far is kept.
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd waiting{read_fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    // Zero means that poll ran out of time; a negative value is an error and not a timeout.
    if (ready <= 0) {
      run.timed_out = ready == 0;
      break;
    }
    const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close_fd(read_fd);
  // Only a timed-out child is killed first.
  run.exit_code = reap(pid, run.timed_out);
  if (run.timed_out)
    run.exit_code = -1;
  return run;
}

// The command is Wine's path followed by the program, one argument each, so spaces need no
// quoting.
Result<std::vector<std::string>> windows_program_command(const fs::path& program) {
  using Command = Result<std::vector<std::string>>;
  const auto wine = find_program("wine");
  if (!wine)
    return Command::failure("未找到 wine，无法运行 Windows 安装程序");
  return Command::success({path_to_utf8(*wine), path_to_utf8(program)});
}

}  // namespace korvane::platform

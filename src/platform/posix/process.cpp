/*
 * Starts detached programs, and finds, identifies and signals running ones through /proc. A start
 * goes through SpawnSetup, which gives the child its own session, default signal handling and no
 * inherited descriptors. A search first turns the wanted executables into file identities and
 * resolved paths, then tests each of this user's processes against both. That way a program is
 * still found after its file was replaced or deleted on disk. The rest reads this process's own
 * arguments and raises its descriptor limit.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/environment.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view DELETED_SUFFIX = " (deleted)";

std::string errno_message(int error) {
  return std::strerror(error);
}

// posix_spawn's attribute and file-action objects, destroyed on every path out.
class SpawnSetup {
 public:
  // Each init result is kept so that the destructor destroys only what was set up, and prepare can
  // refuse to use the rest.
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_)
      posix_spawnattr_destroy(&attr_);
    if (actions_ok_)
      posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0, or the error number of the first step that failed.
  int prepare(const fs::path& working_dir) {
    if (!attr_ok_ || !actions_ok_)
      return ENOMEM;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // SETSID detaches the child from our terminal and session. The other two flags are needed for
    // the mask and the default set below to take effect.
    int rc = posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Blocked and ignored signals are inherited across exec. Without the empty mask and the full
    // default set, a child could start out deaf to SIGTERM.
    if (rc == 0)
      rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0)
      rc = posix_spawnattr_setsigdefault(&attr_, &all);
    // The actions run in the child in the order they are added: 0, 1 and 2 are pointed at
    // /dev/null, then everything from 3 up is closed, then the folder is changed.
    for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
      rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                            fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc == 0)
      rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && !working_dir.empty()) {
      rc = posix_spawn_file_actions_addchdir_np(&actions_, working_dir.c_str());
    }
    return rc;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// Compares whole components, not text: /opt/app2/run is not inside /opt/app, because "app2"
// differs from "app". Only the folder is resolved here, so the path must come resolved already, as
// the kernel's exe link does.
bool same_or_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec)
    return false;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty())
      continue;  // the trailing separator of "dir/"
    if (p == path.end() || *p != *b)
      return false;
  }
  return true;
}

// A process that has ended meanwhile fails the stat and counts as not ours.
bool owned_by_us(int pid) {
  struct stat st {};
  const std::string dir = "/proc/" + std::to_string(pid);
  return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// A file as the kernel knows it, whatever path leads to it.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// Follows links, so two paths to the same file give equal identities; anything but a regular file
// gives none.
std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// The process runs one of `files`, or the file once at one of `places` that is gone from there
// (the kernel then marks the path it recorded at the start as deleted).
bool runs_one_of(int pid, const std::vector<FileIdentity>& files,
                 const std::vector<fs::path>& places) {
  // A stat through this link reaches the file being run, even when its old path now holds another
  // one.
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  if (auto running = identity_of(link);
      running && std::find(files.begin(), files.end(), *running) != files.end()) {
    return true;
  }
  std::error_code ec;
  const std::string recorded = fs::read_symlink(link, ec).string();
  if (ec || !recorded.ends_with(DELETED_SUFFIX))
    return false;
  // After /opt/a/run is replaced, the old process's link reads "/opt/a/run (deleted)". Its inode
  // matches nothing in the list, but the path without the suffix matches a place.
  const fs::path was = recorded.substr(0, recorded.size() - DELETED_SUFFIX.size());
  return std::find(places.begin(), places.end(), was) != places.end();
}

}  // namespace

Result<int> spawn_detached(const std::vector<std::string>& argv, const fs::path& working_dir) {
  if (argv.empty() || argv.front().empty()) {
    return Result<int>::failure(errno_message(ENOENT));
  }
  SpawnSetup setup;
  if (int rc = setup.prepare(working_dir); rc != 0) {
    return Result<int>::failure(errno_message(rc));
  }
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
  // with a null.
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env = current_environment().for_child();
  const std::vector<char*> envp = envp_of(env);
  pid_t pid = -1;
  // As in a shell, a name without a slash is looked up in PATH, and one with a slash is used as a
  // path.
  const bool search = argv.front().find('/') == std::string::npos;
  const int rc =
      search ? posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), envp.data())
             : posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), envp.data());
  // posix_spawn returns its error number and doesn't report through errno.
  if (rc != 0) {
    const std::string reason = errno_message(rc) + ": '" + argv.front() + "'";
    return Result<int>::failure(reason);
  }
  // The child is its own session and outlives us; only its exit status is ours to collect.
  // Without a thread to spare it stays a zombie until we end, which is better than failing a
  // start that has happened.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return Result<int>::success(pid);
}

// Drops the kernel's deletion mark, so a replaced program keeps its usual name and folder for the
// callers' comparisons. Empty when the link can't be read, for example because the process is
// gone.
fs::path process_executable(int pid) {
  if (pid <= 0)
    return {};
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec)
    return {};
  std::string text = exe.string();
  if (text.size() > DELETED_SUFFIX.size() && text.ends_with(DELETED_SUFFIX)) {
    text.resize(text.size() - DELETED_SUFFIX.size());
  }
  return fs::path(text);
}

bool process_runs_image(int pid, std::string_view image_name) {
  if (pid <= 0 || pid == ::getpid())
    return false;
  // Signal 0 delivers nothing and only tests whether we could signal the process, so another
  // user's process normally gives false.
  if (::kill(pid, 0) != 0)
    return false;
  const fs::path exe = process_executable(pid);
  return !exe.empty() && exe.filename() == image_name;
}

Status terminate_process(int pid) {
  // kill takes 0 and negative numbers as process groups, so they must not get through. Success
  // means that the signal was sent, not that the process has ended.
  if (pid <= 0)
    return Status::failure(errno_message(ESRCH));
  if (::kill(pid, SIGTERM) != 0)
    return Status::failure(errno_message(errno));
  return Status::success();
}

std::vector<int> find_processes_running(const std::vector<fs::path>& executables,
                                        const fs::path& under) {
  std::vector<FileIdentity> files;
  std::vector<fs::path> places;
  // An executable that no longer exists gives no identity, but its place is still recorded, so
  // processes started from it can be found.
  for (const auto& exe : executables) {
    if (auto id = identity_of(exe))
      files.push_back(*id);
    std::error_code ec;
    fs::path place = fs::weakly_canonical(fs::absolute(exe, ec), ec);
    if (!ec)
      places.push_back(std::move(place));
  }
  std::vector<int> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid() || !owned_by_us(pid))
      continue;
    const fs::path exe = process_executable(pid);
    // An empty `under` sets no limit on the folder.
    if (exe.empty() || (!under.empty() && !same_or_inside(exe, under)))
      continue;
    if (runs_one_of(pid, files, places))
      found.push_back(pid);
  }
  return found;
}

std::vector<std::string> program_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // The arguments are separated by zero bytes, and empty ones are kept: "run", 0, "-v", 0, 0
  // splits into "run", "-v" and "". The program's own name is then dropped.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty())
    args.erase(args.begin());
  return args;
}

// Raises the soft limit to the hard one, which needs no privilege. Gives the limit now in force,
// which is the old one if raising failed, or 0 if it can't be read.
unsigned long raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace korvane::platform

#include "platform/files.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

std::string describe(int error, const fs::path& path);

}  // namespace

BoundedRead read_regular_file_bounded(const fs::path& path, size_t max_bytes) {
  BoundedRead read;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      read.outcome = BoundedRead::kFailed;
      read.error = describe(errno, path);
    }
    return read;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    read.outcome = BoundedRead::kFailed;
    read.error = describe(error, path);
    return read;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return read;
  }
  auto too_large = [&] {
    read.outcome = BoundedRead::kTooLarge;
    read.content.clear();
    read.error = "larger than " + std::to_string(max_bytes) + " bytes: '" + path.string() + "'";
  };
  if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
    ::close(fd);
    too_large();
    return read;
  }
  read.content.resize(static_cast<size_t>(info.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == read.content.size()) {
      if (have > max_bytes)
        break;
      read.content.resize(std::min(max_bytes + 1, have * 2 + 1));
    }
    ssize_t n = ::read(fd, read.content.data() + have, read.content.size() - have);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      read.outcome = BoundedRead::kFailed;
      read.content.clear();
      read.error = describe(error, path);
      return read;
    }
    if (n == 0)
      break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (have > max_bytes) {
    too_large();
    return read;
  }
  read.content.resize(have);
  read.outcome = BoundedRead::kRead;
  return read;
}

namespace {

std::string describe(int error, const fs::path& path) {
  return std::string(std::strerror(error)) + ": '" + path.string() + "'";
}

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports a failure to flush.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

fs::path temp_beside(const fs::path& dest) {
  static std::atomic<unsigned> counter{0};
  return dest.parent_path() / ("." + dest.filename().string() + "." + std::to_string(::getpid()) +
                               "." + std::to_string(counter++) + ".tmp");
}

// The process's umask as the kernel reports it; setting it to read it would race with other
// threads creating files. The programs never change it, so it is read once.
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  }
  return 022;
}

// The mode a file gets when it is created with `mode`.
mode_t less_umask(mode_t mode) {
  static const mode_t mask = process_umask();
  return mode & ~mask;
}

// The pieces of a temporary file's name: "." + the destination's name + "." + the writer's
// process number + "." + a counter + ".tmp".
std::string temp_prefix(const fs::path& dest) {
  return "." + dest.filename().string() + ".";
}
constexpr std::string_view TEMP_SUFFIX = ".tmp";

// The process number in a temporary file's name of ours for `dest`, if it is one.
std::optional<pid_t> temp_owner(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(TEMP_SUFFIX))
    return std::nullopt;
  const std::string middle =
      name.substr(prefix.size(), name.size() - prefix.size() - TEMP_SUFFIX.size());
  const auto dot = middle.find('.');
  const std::string pid = middle.substr(0, dot);
  const std::string counter = dot == std::string::npos ? "" : middle.substr(dot + 1);
  auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pid) || !digits(counter))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(pid));
}

// Removes the temporary files that writers of `dest` left behind when they were killed: those
// whose process no longer exists. One of a process that still runs may be in use.
void sweep_stale_temps(const fs::path& dest) {
  const std::string prefix = temp_prefix(dest);
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest.parent_path(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto owner = temp_owner(it->path().filename().string(), prefix);
    if (!owner || *owner <= 0 || *owner == ::getpid())
      continue;
    if (::kill(*owner, 0) != 0 && errno == ESRCH)
      ::unlink(it->path().c_str());
  }
}

// A new temporary file beside `dest`, created after the stale ones are swept.
int open_temp_beside(const fs::path& dest, fs::path& temp) {
  sweep_stale_temps(dest);
  temp = temp_beside(dest);
  return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Gives the filled temporary file `mode`, flushes it to disk and renames it over `dest`, unless
// filling it failed with `error`. On any failure the temporary file is removed.
Status finish_temp(Fd& out, const fs::path& temp, const fs::path& dest, mode_t mode, int error) {
  if (error == 0 && ::fchmod(out.get(), mode) != 0)
    error = errno;
  if (error == 0 && ::fsync(out.get()) != 0)
    error = errno;
  if (out.close() != 0 && error == 0)
    error = errno;
  if (error == 0 && ::rename(temp.c_str(), dest.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Status::failure(describe(error, dest));
  }
  return Status::success();
}

// Fills the temporary file through `fill` (which gives 0 or an error number), then finishes it.
template <class Fill>
Status replace_through_temp(const fs::path& dest, mode_t mode, Fill fill) {
  fs::path temp;
  Fd out(open_temp_beside(dest, temp));
  if (out.get() < 0)
    return Status::failure(describe(errno, dest));
  const int error = fill(out.get());
  return finish_temp(out, temp, dest, mode, error);
}

// The bits a written file gets: those of the regular file it replaces, else `new_file_mode` less
// the umask. Taken with lstat: the rename replaces a symbolic link itself, so the bits of its
// target (say a world-writable file elsewhere) are not the new file's to inherit.
mode_t mode_for(const fs::path& path, unsigned new_file_mode) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
             ? st.st_mode & 07777
             : less_umask(static_cast<mode_t>(new_file_mode & 07777));
}

}  // namespace

std::optional<FileHead> read_file_head(const fs::path& path, std::size_t max_bytes) {
  // Opened without blocking, so that a FIFO put in the file's place cannot hang the reader.
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0)
    return std::nullopt;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  FileHead head;
  // One byte past the bound tells whether more follows.
  const std::size_t wanted =
      max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  char buffer[64 * 1024];
  while (head.bytes.size() < wanted) {
    const std::size_t room = std::min(sizeof buffer, wanted - head.bytes.size());
    const ssize_t n = ::read(in.get(), buffer, room);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    if (n == 0)
      break;
    head.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (head.bytes.size() > max_bytes) {
    head.bytes.resize(max_bytes);
    head.whole = false;
  }
  return head;
}

Status copy_file_replacing(const fs::path& source, const fs::path& dest,
                           std::optional<unsigned> mode) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    return Status::failure(describe(errno, source));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0)
    return Status::failure(describe(errno, source));
  if (!S_ISREG(st.st_mode))
    return Status::failure(describe(EINVAL, source));
  const mode_t bits = mode ? static_cast<mode_t>(*mode & 07777) : st.st_mode & 07777;
  return replace_through_temp(dest, bits, [&](int out) {
    char buffer[64 * 1024];
    while (true) {
      ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return errno;
      }
      if (n == 0)
        break;
      if (!write_all(out, std::string_view(buffer, static_cast<size_t>(n))))
        return errno;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(out, times) == 0 ? 0 : errno;
  });
}

Status write_file_replacing(const fs::path& path, std::string_view content,
                            unsigned new_file_mode) {
  return replace_through_temp(path, mode_for(path, new_file_mode),
                              [&](int out) { return write_all(out, content) ? 0 : errno; });
}

Status write_private_file(const fs::path& path, std::string_view content) {
  return replace_through_temp(path, PRIVATE_FILE_MODE,
                              [&](int out) { return write_all(out, content) ? 0 : errno; });
}

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path())
    fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have narrowed it further; 0700 exactly is what a private folder is.
    if (::chmod(dir.c_str(), 0700) != 0)
      return Status::failure(describe(errno, dir));
    return Status::success();
  }
  if (errno != EEXIST)
    return Status::failure(describe(errno, dir));
  // Something is there already: use it only when it is this user's own real folder, since
  // whoever owns it could read or replace what is put inside.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return Status::failure(describe(errno, dir));
  if (!S_ISDIR(st.st_mode))
    return Status::failure("not a folder: '" + dir.string() + "'");
  if (st.st_uid != ::geteuid())
    return Status::failure("owned by another user: '" + dir.string() + "'");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return Status::failure(describe(errno, dir));
  return Status::success();
}

void remove_tree_best_effort(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec))
      remove_tree_best_effort(it->path());
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

FileReplacement::FileReplacement(fs::path dest, unsigned new_file_mode)
    : dest_(std::move(dest)), new_file_mode_(new_file_mode) {
  fd_ = open_temp_beside(dest_, temp_);
  if (fd_ < 0)
    error_ = errno;
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

Status FileReplacement::append(std::string_view piece) {
  if (error_ == 0 && fd_ >= 0 && !write_all(fd_, piece))
    error_ = errno;
  if (error_ != 0)
    return Status::failure(describe(error_, dest_));
  return Status::success();
}

Status FileReplacement::commit(const std::optional<fs::path>& other_dest) {
  if (fd_ < 0)
    return Status::failure(describe(error_ != 0 ? error_ : EBADF, dest_));
  const fs::path dest = other_dest.value_or(dest_);
  Fd out(fd_);
  fd_ = -1;
  return finish_temp(out, temp_, dest, mode_for(dest, new_file_mode_), error_);
}

std::optional<std::string> file_change_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  // The change time moves with every write and every rename over the file; the inode tells a
  // replaced file from the one before even within one tick of the file system's clock.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace korvane::platform

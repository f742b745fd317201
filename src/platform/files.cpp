#include "platform/files.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace korvane::platform {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return std::move(content).str();
}

namespace fs = std::filesystem;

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

// Fills the temporary file through `fill` (which gives 0 or an error number), gives it `mode`,
// flushes it to disk and renames it over `dest`. The temporary file never stays behind.
template <class Fill>
Status replace_through_temp(const fs::path& dest, mode_t mode, Fill fill) {
  const fs::path temp = temp_beside(dest);
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0)
    return Status::failure(describe(errno, dest));
  int error = fill(out.get());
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

}  // namespace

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
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                          ? st.st_mode & 07777
                          : less_umask(static_cast<mode_t>(new_file_mode & 07777));
  return replace_through_temp(path, mode,
                              [&](int out) { return write_all(out, content) ? 0 : errno; });
}

}  // namespace korvane::platform

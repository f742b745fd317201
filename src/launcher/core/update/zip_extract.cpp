/*
 * Unpacks a ZIP archive with libzip into a target folder while keeping its members inside that
 * folder and its size within limits. extract_zip_confined opens the archive, checks the entry
 * count and the declared sizes, then rewrites each name with confined_member_path and streams the
 * data through write_member. One byte counter is shared by all members, so the limit holds for the
 * archive as a whole. Members written before a failure stay in the target.
 */
#include "launcher/core/update/zip_extract.h"

#include <zip.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Takes an unsigned char on purpose: the bytes of a UTF-8 character are 0x80 and up, and as
// negative chars they would fall below 0x20 and be replaced. Separators are missing from the list
// because names are split at them first.
bool forbidden_in_windows_name(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
         c == '*';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct ArchiveCloser {
  // Discarding closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// Damage to the archive itself, as opposed to trouble writing the members out.
bool is_integrity_error(int code) {
  return code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS || code == ZIP_ER_CRC ||
         code == ZIP_ER_ZLIB || code == ZIP_ER_EOF || code == ZIP_ER_COMPRESSED_DATA;
}

ZipExtractResult failure_from(zip_error_t* error) {
  return {false, is_integrity_error(zip_error_code_zip(error)), zip_error_strerror(error)};
}

ZipExtractResult os_failure(const std::error_code& ec, const fs::path& path) {
  return {false, false, ec.message() + ": '" + platform::path_to_utf8(path) + "'"};
}

std::string mebibytes_text(std::uint64_t bytes) {
  // Whole units, rounded down: 1073741824 bytes gives "1024 MB".
  return std::to_string(bytes / 1048576) + " MB";
}

ZipExtractResult too_many_bytes(const ZipLimits& limits) {
  return {false, false, "安装包解压后超过 " + mebibytes_text(limits.max_unpacked_bytes) + " 上限",
          true};
}

// What the archive's directory says its members unpack to, or nothing when it cannot be read.
std::optional<std::uint64_t> declared_size(zip_t* archive, zip_int64_t count) {
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      return std::nullopt;
    // A member without a recorded size adds nothing here; write_member still counts its real
    // bytes.
    if (st.valid & ZIP_STAT_SIZE)
      total += st.size;
  }
  return total;
}

// Writes one member, counting its bytes into `unpacked` against the limit.
ZipExtractResult write_member(zip_t* archive, zip_uint64_t index, const fs::path& destination,
                              std::uint64_t& unpacked, const ZipLimits& limits) {
  Member member(zip_fopen_index(archive, index, 0));
  if (!member)
    return failure_from(zip_get_error(archive));
  // Truncating means that a later member with the same confined path replaces the earlier one.
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out)
    return os_failure(std::error_code(errno, std::generic_category()), destination);
  std::vector<char> block(64 * 1024);
  for (;;) {
    // The CRC is checked when the last byte has been read, so a damaged member fails here.
    const zip_int64_t n = zip_fread(member.get(), block.data(), block.size());
    if (n < 0)
      return failure_from(zip_file_get_error(member.get()));
    if (n == 0)
      break;
    // Counted and tested before the block is written, so the files together never exceed the
    // limit. Reaching it exactly is allowed.
    unpacked += static_cast<std::uint64_t>(n);
    if (unpacked > limits.max_unpacked_bytes)
      return too_many_bytes(limits);
    out.write(block.data(), static_cast<std::streamsize>(n));
    if (!out)
      return os_failure(std::error_code(errno, std::generic_category()), destination);
  }
  // Buffered data may reach the disk only at this point, so a full disk can show up as late as the
  // close.
  out.close();
  if (!out)
    return os_failure(std::error_code(errno, std::generic_category()), destination);
  return {};
}

}  // namespace

// Drops the drive prefix and every empty, "." or ".." part, so the result is relative and cannot
// climb: "C:\a\..\b?.exe" gives "a/b_.exe". Note that ".." is removed, not resolved, so "a" stays.
// A name with nothing left gives an empty text.
std::string confined_member_path(std::string_view name) {
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
    name.remove_prefix(2);
  std::string path;
  size_t pos = 0;
  // `pos` may equal the size after a trailing separator, which yields one empty part; the step
  // past the end then stops the loop.
  while (pos <= name.size()) {
    size_t end = pos;
    while (end < name.size() && !is_separator(name[end]))
      ++end;
    std::string_view part = name.substr(pos, end - pos);
    if (!part.empty() && part != "." && part != "..") {
      if (!path.empty())
        path.push_back('/');
      for (char c : part)
        path.push_back(forbidden_in_windows_name(c) ? '_' : c);
    }
    pos = end + 1;
  }
  return path;
}

ZipExtractResult extract_zip_confined(const fs::path& archive_path, const fs::path& target,
                                      const ZipLimits& limits) {
  int open_error = 0;
  // ZIP_CHECKCONS adds consistency checks and refuses an archive whose structures contradict each
  // other.
  Archive archive(zip_open(platform::path_to_utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    // The message text belongs to `error`, so the result has to be built before zip_error_fini
    // releases it.
    ZipExtractResult result = failure_from(&error);
    zip_error_fini(&error);
    return result;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // The sign is tested first, as a negative count would turn into a huge number in the cast.
  if (count > 0 && static_cast<std::uint64_t>(count) > limits.max_entries) {
    return {false, false, "安装包内文件超过 " + std::to_string(limits.max_entries) + " 个上限",
            true};
  }
  // An early refusal before anything is written. The declared sizes are only a claim, so the bytes
  // are counted again while unpacking.
  if (auto declared = declared_size(archive.get(), count);
      declared && *declared > limits.max_unpacked_bytes) {
    return too_many_bytes(limits);
  }
  std::uint64_t unpacked = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr)
      return failure_from(zip_get_error(archive.get()));
    const std::string_view name(raw_name);
    const std::string relative = confined_member_path(name);
    // Names such as "/" or "../" leave nothing to create.
    if (relative.empty())
      continue;
    const fs::path destination = target / platform::path_from_utf8(relative);
    // Judged by the raw name, because the confined path has lost its trailing separator. The name
    // cannot be empty here, or `relative` would have been too.
    const bool is_folder = is_separator(name.back());

    std::error_code ec;
    // A file's parent folders are created as well, since an archive need not list its folders or
    // may list them later.
    fs::create_directories(is_folder ? destination : destination.parent_path(), ec);
    if (ec)
      return os_failure(ec, destination);
    if (is_folder)
      continue;
    if (ZipExtractResult written =
            write_member(archive.get(), index, destination, unpacked, limits);
        !written.ok) {
      return written;
    }
  }
  return {};
}

}  // namespace korvane::launcher

#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

#include "platform/text_path.h"
#include "support/temp_dir.h"

namespace korvane::testing {

std::string zip_archive(const std::vector<ZipMember>& members, bool deflate) {
  TempDir dir;
  const auto path = dir / "archive.zip";
  int error = 0;
  zip_t* archive =
      zip_open(platform::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr)
    throw std::runtime_error("zip_open failed");
  for (const auto& member : members) {
    // The final 0 leaves the buffer with the caller, and libzip reads it in zip_close, so
    // `members` must stay unchanged until then.
    zip_source_t* source =
        zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1
                          : zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A successful add hands the source to the archive; after a failed one it is still ours to
      // free.
      if (source != nullptr)
        zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed for " + member.name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 9 : 0);
  }
  if (zip_close(archive) != 0) {
    // A failed close leaves the archive open, so it must be discarded.
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
  return read_file(path);
}

std::string fake_exe(size_t size, char fill) {
  std::string body(size, fill);
  body[0] = 'M';
  if (size > 1)
    body[1] = 'Z';
  return body;
}

}  // namespace korvane::testing

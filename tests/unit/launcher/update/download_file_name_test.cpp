/*
 * Checks how the local name of a download is chosen, one row per set of response values. A file
 * name in the disposition decides alone; without one, the content type or the ending of the
 * address picks a fixed name, and update.bin is left for the rest.
 */
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "launcher/core/update/installer_download.h"

namespace korvane::launcher {
namespace {

TEST(DownloadFileName, DispositionThenContentTypeThenAddress) {
  struct Case {
    std::string_view disposition;
    std::string_view content_type;
    std::string_view address;
    std::string_view name;
  };
  // A filename that is present but unusable ("", ".." or "dir/") gives update.bin with no
  // fallback, even where the type or address says zip. Only the last path part is kept, and the
  // last of two filename parameters wins.
  const std::array<Case, 13> cases = {{
      {R"(attachment; filename="Korvane-1.2.21-Setup.zip")", "application/zip", "http://h/d",
       "Korvane-1.2.21-Setup.zip"},
      {"attachment; filename= 'Setup.exe' ", "", "http://h/d", "Setup.exe"},
      {R"(attachment; filename="..\..\evil\Setup.exe")", "", "http://h/d", "Setup.exe"},
      {"attachment; filename=a.zip; filename=b.exe", "", "http://h/d", "b.exe"},
      {"attachment; filename=\"\"", "application/zip", "http://h/d.zip", "update.bin"},
      {"attachment; filename=\"..\"", "application/zip", "http://h/d.zip", "update.bin"},
      {"attachment; filename=\"dir/\"", "", "http://h/d.zip", "update.bin"},
      {"", "application/x-zip-compressed", "http://h/d", "Korvane-Setup.zip"},
      {"", "", "http://h/Download.ZIP", "Korvane-Setup.zip"},
      {"", "application/x-msdos-program; x=exe", "http://h/d", "Korvane-Setup.exe"},
      {"", "", "http://h/setup.EXE", "Korvane-Setup.exe"},
      {"", "application/octet-stream", "http://h/d", "update.bin"},
      {"inline", "text/html", "http://h/d", "update.bin"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.disposition, c.content_type, c.address), c.name)
        << "disposition '" << c.disposition << "', type '" << c.content_type << "', address '"
        << c.address << "'";
  }
}

}  // namespace
}  // namespace korvane::launcher

/*
 * Checks that a zip is unpacked into a given folder with no member landing outside it. The
 * cleaning of member names is tested alone first, then through whole archives written to disk and
 * extracted. Failures come in two kinds, told apart by invalid_archive: bad archive content sets
 * it, a failed write does not.
 */
#include "launcher/core/update/zip_extract.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace korvane::launcher {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::zip_archive;

TEST(ConfinedMemberPath, DropsWhatCouldLeaveTheFolder) {
  struct Case {
    std::string_view member;
    std::string_view path;
  };
  // ".." is dropped, not resolved, so a/../../x.exe keeps its "a" and becomes a/x.exe. A single
  // letter with a colon at the start goes as a drive, while the colon in "con:" turns into "_".
  // Each forbidden character gives one underscore: the four after "b" in a<b>|"\x01.exe become
  // "____". An empty result means that no usable part was left.
  const std::array<Case, 12> cases = {{
      {"Korvane-Setup.exe", "Korvane-Setup.exe"},
      {"dir/sub/x.exe", "dir/sub/x.exe"},
      {"../x.exe", "x.exe"},
      {"/abs/x.exe", "abs/x.exe"},
      {"C:\\x.exe", "x.exe"},
      {"c:x.exe", "x.exe"},
      {"a/../../x.exe", "a/x.exe"},
      {"./a//b\\.\\x.exe", "a/b/x.exe"},
      {"con:*?.exe", "con___.exe"},
      {"a<b>|\"\x01.exe", "a_b____.exe"},
      {"../..", ""},
      {"目录/安装.exe", "目录/安装.exe"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(confined_member_path(c.member), c.path) << "member '" << c.member << "'";
  }
}

class ZipExtractTest : public ::testing::Test {
 protected:
  // Declared first because archive and work are built from it. Both lie side by side in root, so a
  // member that climbed out of work would show up next to them.
  testing::TempDir root;
  fs::path archive = root / "in.zip";
  fs::path work = root / "work";
  void SetUp() override { fs::create_directories(work); }
};

TEST_F(ZipExtractTest, HostileMemberNamesAllLandInsideTheFolder) {
  write_file(archive, zip_archive({{"../x.exe", "1"},
                                   {"/abs/x.exe", "2"},
                                   {"C:\\x.exe", "3"},
                                   {"a/../../x.exe", "4"},
                                   {"con:*?.exe", "5"},
                                   {"folder/", ""},
                                   {"folder/inner/Setup.exe", "6"}}));
  const ZipExtractResult result = extract_zip_confined(archive, work);
  ASSERT_TRUE(result.ok) << result.error;

  // "../x.exe" and "C:\x.exe" both become x.exe; the later member wins.
  EXPECT_EQ(read_file(work / "x.exe"), "3");
  EXPECT_EQ(read_file(work / "abs" / "x.exe"), "2");
  EXPECT_EQ(read_file(work / "a" / "x.exe"), "4");
  EXPECT_EQ(read_file(work / "con___.exe"), "5");
  EXPECT_EQ(read_file(work / "folder" / "inner" / "Setup.exe"), "6");
  // This is where "../x.exe" would land if it were joined to the work folder unchanged.
  EXPECT_FALSE(fs::exists(root / "x.exe"));
  // Nothing beside the work folder but the archive itself.
  for (const auto& entry : fs::directory_iterator(root.path())) {
    EXPECT_TRUE(entry.path() == archive || entry.path() == work) << entry.path();
  }
}

TEST_F(ZipExtractTest, ADamagedMemberIsRefusedAsInvalid) {
  std::string bytes = zip_archive({{"a.txt", "first member"}, {"Setup.exe", "payload-bytes"}});
  const size_t at = bytes.find("payload-bytes");
  // The payload can be altered in place only while the archive holds it as plain bytes. The assert
  // stops the test if the builder ever stores it in another form.
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'P';  // same size, wrong CRC
  write_file(archive, bytes);

  const ZipExtractResult result = extract_zip_confined(archive, work);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.invalid_archive) << result.error;
}

// Covers a long web page with no zip signature at all, and a text that begins with the signature
// of a zip entry but breaks off.
TEST_F(ZipExtractTest, AnythingButAZipIsInvalid) {
  for (std::string content : {std::string("<html>") + std::string(4000, ' ') + "</html>",
                              std::string("PK\x03\x04 truncated")}) {
    write_file(archive, content);
    const ZipExtractResult result = extract_zip_confined(archive, work);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.invalid_archive) << result.error;
  }
}

// The archive is sound, but a plain file sits where the folder "taken" has to be created. The
// error is searched only for that name, so the rest of its wording stays free.
TEST_F(ZipExtractTest, AWriteFailureIsReportedWithItsTextNotAsInvalid) {
  write_file(archive, zip_archive({{"taken/file.exe", "x"}}));
  write_file(work / "taken", "a file where a folder must go");
  const ZipExtractResult result = extract_zip_confined(archive, work);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.invalid_archive);
  EXPECT_NE(result.error.find("taken"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace korvane::launcher

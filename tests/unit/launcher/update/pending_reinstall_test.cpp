#include "launcher/core/update/pending_reinstall.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Whole seconds since the epoch, the unit of created_at. A test takes it before and after a write
// to bracket the stored time.
long long now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class PendingReinstallTest : public ::testing::Test {
 protected:
  // Must stay first, since the two members below are built from its path.
  testing::TempDir home;
  testing::ScopedEnv local_app_data{"LOCALAPPDATA", home.path().c_str()};
  // Spelled out instead of asking pending_ea_reinstall_path(), so that function is itself held to
  // this place.
  fs::path marker = home.path() / "Korvane" / "Bridge" / "pending_ea_reinstall.json";
};

TEST_F(PendingReinstallTest, PathIsInTheInstallFolder) {
  EXPECT_EQ(*pending_ea_reinstall_path(), marker);
}

// "Master" is dropped because kinds match by exact case, while the repeated "follower" is kept
// twice. The layout is fixed as well: two-space indent, CRLF line ends, Chinese text unescaped,
// and no line break after the last brace.
TEST_F(PendingReinstallTest, WritesTheMarkerByteForByte) {
  const long long before = now_seconds();
  mark_pending_ea_reinstall({"follower", "Master", "follower"}, "1.2.21-测试");
  const long long after = now_seconds();

  const std::string text = read_file(marker);
  const std::string head =
      "{\r\n  \"kinds\": [\r\n    \"follower\",\r\n    \"follower\"\r\n  ],\r\n"
      "  \"bridge_version\": \"1.2.21-测试\",\r\n  \"created_at\": ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  ASSERT_EQ(text.substr(text.size() - 3), "\r\n}");
  // stoll stops at the first character that is not a digit, so the CRLF and brace after the number
  // do no harm.
  const long long created = std::stoll(text.substr(head.size()));
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
}

TEST_F(PendingReinstallTest, OwnVersionWhenNoneOrEmptyIsGiven) {
  // An absent version and an empty one both give the program's own version. The text 1.2.20
  // expected below has to change together with it.
  for (std::optional<std::string_view> version :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    mark_pending_ea_reinstall({"master"}, version);
    EXPECT_NE(read_file(marker).find("\"bridge_version\": \"1.2.20\""), std::string::npos);
  }
}

// Each kind is rejected for its own reason: a capital letter, an unknown word, a leading space. An
// empty list does not clear a marker that already exists; it leaves the file as it was.
TEST_F(PendingReinstallTest, KindsThatAreNotExactlyEaKindsWriteNothing) {
  mark_pending_ea_reinstall({"Follower", "admin", " master"});
  EXPECT_FALSE(fs::exists(marker));

  write_file(marker, "existing");
  mark_pending_ea_reinstall({});
  EXPECT_EQ(read_file(marker), "existing");
}

TEST_F(PendingReinstallTest, ReadsBackWhatWasMarked) {
  mark_pending_ea_reinstall({"master", "follower"}, "1.3.0");
  auto read = read_pending_ea_reinstall();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["kinds"], Json::parse(R"(["master","follower"])"));
  EXPECT_EQ((*read)["bridge_version"], "1.3.0");
}

TEST_F(PendingReinstallTest, ReadingKeepsOnlyEaKindsAndTheRestAsStored) {
  struct Case {
    std::string_view name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> expected;
  };
  const std::array<Case, 9> cases = {{
      {"no file", std::nullopt, std::nullopt},
      {"not JSON", "{kinds", std::nullopt},
      {"a list", R"(["follower"])", std::nullopt},
      {"kinds a text", R"({"kinds":"follower"})", std::nullopt},
      {"kinds absent", R"({"bridge_version":"1"})", std::nullopt},
      {"no kind left", R"({"kinds":["Follower","admin",1]})", std::nullopt},
      {"cleaned kinds", R"({"kinds":["x","follower",null,"master"],"extra":{"a":1}})",
       R"({"kinds":["follower","master"],"extra":{"a":1}})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"kinds\":[\"master\"]}", R"({"kinds":["master"]})"},
      {"written by hand", "{\n \"created_at\": 5, \"kinds\": [\"follower\"]\n}",
       R"({"created_at":5,"kinds":["follower"]})"},
  }};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(marker, ec);
    if (c.content)
      write_file(marker, *c.content);
    auto read = read_pending_ea_reinstall();
    std::vector<std::string> kinds;
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.name;
      EXPECT_EQ(read->dump(), Json::parse(*c.expected).dump()) << c.name;
      kinds = Json::parse(*c.expected)["kinds"].get<std::vector<std::string>>();
    } else {
      EXPECT_FALSE(read.has_value()) << c.name;
    }
    EXPECT_EQ(pending_ea_reinstall_kinds(), kinds) << c.name;
  }
}

// The folder is empty, and fs::remove would delete an empty folder as readily as a file. Clearing
// must therefore tell the two apart and leave the folder in place.
TEST_F(PendingReinstallTest, AFolderInPlaceOfTheMarkerReadsAsNone) {
  fs::create_directories(marker);
  EXPECT_FALSE(read_pending_ea_reinstall().has_value());
  clear_pending_ea_reinstall();
  EXPECT_TRUE(fs::is_directory(marker));
}

TEST_F(PendingReinstallTest, ClearDeletesTheMarkerAndToleratesItsAbsence) {
  mark_pending_ea_reinstall({"follower"});
  ASSERT_TRUE(fs::is_regular_file(marker));
  clear_pending_ea_reinstall();
  EXPECT_FALSE(fs::exists(marker));
  // Runs with no file there and must pass without an exception.
  clear_pending_ea_reinstall();
  EXPECT_FALSE(read_pending_ea_reinstall().has_value());
}

}  // namespace
}  // namespace korvane::launcher

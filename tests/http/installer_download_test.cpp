/*
 * Runs download_installer_update against an HTTP server on the loopback address and checks the
 * path or error it returns, the progress it reports and the files it leaves on disk. A test stores
 * an answer under a path; the server looks it up, notes the request and replies, while the fixture
 * collects the progress calls. Test and server threads share the answers and the notes under one
 * mutex. The fixture redirects the environment to temporary folders before any download starts, so
 * the work folder can be predicted. One separate test sets its own environment to check how that
 * folder is chosen and prepared.
 */
#include "launcher/core/update/installer_download.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace korvane::launcher {
namespace {
namespace fs = std::filesystem;
using testing::fake_exe;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::zip_archive;

// What one download address answers.
struct Served {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Everything after the body has a default, so {fake_exe(5000)} alone means a 200 answer of
  // generic binary type with a declared length.
  Served(std::string body = "", std::string content_type = "application/octet-stream",
         Headers headers = {}, bool chunked = false, int status = 200)
      : body(std::move(body)),
        content_type(std::move(content_type)),
        headers(std::move(headers)),
        chunked(chunked),
        status(status) {}

  std::string body;
  std::string content_type;
  Headers headers;
  bool chunked;  // no Content-Length
  // Sent together with the body, so an error answer can still carry a full page.
  int status;
};

// A real HTTP server on a free loopback port that hands out programmed files.
class DownloadServer {
 public:
  // Binding comes before the thread starts, so the port is known to url() at once, and the handler
  // is in place before the first request can arrive.
  DownloadServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop that comes before the accept loop runs would be lost, and the join would hang.
    while (!server_.is_running())
      std::this_thread::yield();
  }
  // The thread runs inside server_, so it has to be stopped and joined before the members are
  // destroyed; joining without the stop would wait forever.
  ~DownloadServer() {
    server_.stop();
    thread_.join();
  }

  // Needs no lock, as the port is set once in the constructor. An empty path gives the bare server
  // address, without a slash at the end.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Replaces an earlier answer for the same path, which lets the table tests reuse one address for
  // all their cases.
  void serve(const std::string& path, Served served) {
    std::lock_guard lock(mutex_);
    served_[path] = std::move(served);
  }
  // Returns a copy made under the lock, since a server thread may append while the caller
  // compares.
  std::vector<std::string> user_agents() const {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // Called on the server's threads. The request is noted even when nothing is served under its
  // path, in which case the answer is 404.
  void answer(const httplib::Request& request, httplib::Response& response) {
    // Holds a copy of the answer, so the lock is released before the response is built and a later
    // serve() cannot change it midway.
    std::optional<Served> served;
    {
      std::lock_guard lock(mutex_);
      user_agents_.push_back(request.get_header_value("User-Agent"));
      paths_.push_back(request.path);
      if (auto it = served_.find(request.path); it != served_.end())
        served = it->second;
    }
    if (!served) {
      response.status = 404;
      return;
    }
    response.status = served->status;
    for (const auto& [name, value] : served->headers)
      response.set_header(name, value);
    if (!served->chunked) {
      // Setting the whole content makes the server send a Content-Length, which the chunked branch
      // below leaves out.
      response.set_content(served->body, served->content_type.c_str());
      return;
    }
    // The provider is called after this function has returned, when served no longer exists, so
    // the lambda shares ownership of the body.
    auto body = std::make_shared<std::string>(served->body);
    // Each call sends up to 50000 bytes from the offset reached so far. A body of 300000 bytes
    // goes out in six writes, and the seventh call, at offset 300000, ends the stream.
    response.set_chunked_content_provider(
        served->content_type, [body](size_t offset, httplib::DataSink& sink) {
          if (offset >= body->size()) {
            sink.done();
          } else {
            sink.write(body->data() + offset, std::min<size_t>(50000, body->size() - offset));
          }
          // Returning false would make the server abort the transfer.
          return true;
        });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the three containers below; mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, Served> served_;
  std::vector<std::string> user_agents_;
  std::vector<std::string> paths_;
};

// One progress call. The fraction is empty when the size of the download is not known.
struct Report {
  std::string message;
  std::optional<double> fraction;
};

class InstallerDownloadTest : public ::testing::Test {
 protected:
  // Starts from an empty list, so the reports describe the latest download alone. A test that
  // needs other limits or its own callback calls download_installer_update directly.
  Result<fs::path> download(const std::string& path,
                            std::optional<std::string_view> role = "follower") {
    reports.clear();
    const std::string address = server.url(path);
    return download_installer_update(role, address, [this](const std::string& m, auto f) {
      reports.push_back({m, f});
    });
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& r : reports)
      texts.push_back(r.message);
    return texts;
  }
  // Picks the block reports by their fixed beginning and so drops the messages on connecting,
  // unpacking and being ready.
  std::vector<Report> download_reports() const {
    std::vector<Report> found;
    for (const auto& r : reports) {
      if (r.message.rfind("正在下载… ", 0) == 0)
        found.push_back(r);
    }
    return found;
  }

  // Members are built in the order declared, so each folder must stand before the variable that
  // takes its path, and both variables are set before any test body runs.
  TempDir home;
  ScopedEnv local_app_data{"LOCALAPPDATA", home.path().c_str()};
  TempDir tmp;
  // From here on the user's runtime folder is this test's own.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path().c_str()};
  // Only a path; nothing is created here, so a test can put something else in its place first.
  fs::path work = tmp / "KorvaneUpdate";
  DownloadServer server;
  std::vector<Report> reports;
};

TEST_F(InstallerDownloadTest, AQuotedDispositionNamesTheArchiveWhichIsUnpacked) {
  // The setup program is the smaller of the two executables, so its choice has to come from its
  // name and not from its size.
  const std::string setup = fake_exe(3000);
  server.serve(
      "/dl",
      {zip_archive({{"Korvane-1.2.21-Setup.exe", setup}, {"tools/tool.exe", fake_exe(9000)}}),
       "application/zip",
       {{"Content-Disposition", "attachment; filename=\"Korvane-1.2.21-Setup.zip\""}}});
  const Result<fs::path> result = download("/dl");

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->string(), (work / "Korvane-1.2.21-Setup.exe").string());
  EXPECT_EQ(read_file(*result), setup);
  EXPECT_TRUE(fs::is_regular_file(work / "Korvane-1.2.21-Setup.zip"));
  EXPECT_TRUE(fs::is_regular_file(work / "tools" / "tool.exe"));
  // A single entry also shows that the whole download took one request.
  EXPECT_EQ(server.user_agents(), std::vector<std::string>{"KorvaneLauncher/1.2.20"});

  // The size is that of the archive as kept on disk, in whole kilobytes rounded down, not that of
  // the unpacked files.
  const std::string kb = std::to_string(read_file(work / "Korvane-1.2.21-Setup.zip").size() / 1024);
  const auto texts = messages();
  // Connecting, at least one block, unpacking and ready make four; the check also keeps the index
  // counted from the end within range.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "正在连接…");
  EXPECT_EQ(reports.front().fraction, 0.0);
  EXPECT_EQ(texts[texts.size() - 2], "已下载 " + kb + " KB，正在解压…");
  EXPECT_EQ(texts.back(), "准备安装: Korvane-1.2.21-Setup.exe");
  EXPECT_EQ(reports.back().fraction, 1.0);
}

TEST_F(InstallerDownloadTest, AnUnnamedBodyStartingWithMzIsTheInstaller) {
  // Neither the address nor a header offers a file name, and the type says nothing, which leaves
  // the first two bytes to decide.
  server.serve("/download", {fake_exe(5000), "application/octet-stream"});
  const Result<fs::path> result = download("/download");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->string(), (work / "Korvane-Setup.exe").string());
  EXPECT_EQ(messages().back(), "准备安装: Korvane-Setup.exe");
}

TEST_F(InstallerDownloadTest, AnExecutableUnderAnotherNameGetsTheExeExtension) {
  // Address, type and header all claim a ZIP, but the content is an executable. The name setup is
  // kept, its extension is changed, and no setup.zip may remain.
  server.serve("/a.zip", {fake_exe(5000),
                          "application/zip",
                          {{"Content-Disposition", "attachment; filename=setup.zip"}}});
  const Result<fs::path> result = download("/a.zip");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->string(), (work / "setup.exe").string());
  EXPECT_FALSE(fs::exists(work / "setup.zip"));
}

// An empty name counts as no name: the result is the default Korvane-Setup.exe and not something
// built from release.zip.
TEST_F(InstallerDownloadTest, AnEmptyDispositionNameLetsTheContentDecide) {
  server.serve("/release.zip", {fake_exe(5000),
                                "application/octet-stream",
                                {{"Content-Disposition", "attachment; filename=\"\""}}});
  const Result<fs::path> result = download("/release.zip");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->string(), (work / "Korvane-Setup.exe").string());
}

TEST_F(InstallerDownloadTest, ArchivesYieldTheirBestSetupOrFail) {
  struct Case {
    std::string name;
    std::vector<testing::ZipMember> members;
    bool damage = false;
    std::string installer;  // relative to the work folder; "" when the download fails
    std::string failure;
  };
  // Among several Setup files the larger wins, 4000 bytes over 2000, but a Setup name beats a
  // larger file without one. Hostile names are brought inside the work folder: leading slashes,
  // drive letters and ".." parts are dropped, so a/../../y.exe becomes a/y.exe, and the characters
  // : * ? each become an underscore.
  const std::array<Case, 5> cases = {{
      {"Setup before a larger tool",
       {{"Korvane-1.2.21-Setup.exe", fake_exe(2000)}, {"tool.exe", fake_exe(8000)}},
       false,
       "Korvane-1.2.21-Setup.exe",
       ""},
      {"the larger of two Setup files",
       {{"a/Korvane-1.2.20-Setup.exe", fake_exe(2000)},
        {"b/Korvane-1.2.21-Setup.exe", fake_exe(4000)}},
       false,
       "b/Korvane-1.2.21-Setup.exe",
       ""},
      {"no executable",
       {{"readme.txt", std::string(3000, 'r')}},
       false,
       "",
       "安装包中未找到 Setup 程序"},
      {"a damaged member",
       {{"Korvane-Setup.exe", fake_exe(3000, 'q')}},
       true,
       "",
       "下载的不是有效的 ZIP 安装包"},
      {"hostile member names",
       {{"../x.exe", fake_exe(1500)},
        {"/abs/x.exe", fake_exe(1400)},
        {"C:\\Korvane-Setup.exe", fake_exe(1300)},
        {"a/../../y.exe", fake_exe(1200)},
        {"con:*?.exe", fake_exe(1100)}},
       false,
       "Korvane-Setup.exe",
       ""},
  }};
  for (const auto& c : cases) {
    std::string archive = zip_archive(c.members);
    // Changes one letter of the content, which can be found because the member lies uncompressed
    // in the archive. The archive's structure stays whole, but the member no longer matches its
    // stored checksum.
    if (c.damage)
      archive[archive.find("MZqqqq") + 3] = 'Q';
    server.serve("/pkg.zip", {archive, "application/zip"});
    const Result<fs::path> result = download("/pkg.zip");
    // An empty installer marks a case that must fail, and then the exact message is compared.
    if (c.installer.empty()) {
      EXPECT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.failure) << c.name;
    } else {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(result->string(), (work / c.installer).string()) << c.name;
    }
    // Whatever the members were called, nothing lands beside the work folder.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      EXPECT_EQ(entry.path(), work) << c.name;
    }
  }
  // These files come from the last case and are still there because a work folder is emptied when
  // the next download starts; the hostile names therefore have to stay last in the table.
  EXPECT_TRUE(fs::is_regular_file(work / "abs" / "x.exe"));
  EXPECT_TRUE(fs::is_regular_file(work / "a" / "y.exe"));
  EXPECT_TRUE(fs::is_regular_file(work / "con___.exe"));
}

TEST_F(InstallerDownloadTest, PagesThatAreNoInstallerAreRefused) {
  struct Case {
    std::string name;
    Served served;
    std::string failure;
  };
  // 4026 bytes, well above the 1024 minimum, so the page is refused for what it contains and not
  // for its size.
  const std::string page = "<html><body>" + std::string(4000, '.') + "</body></html>";
  // 1023 bytes is one short of the minimum, so even a proper executable is refused there. With
  // status 404 the status is reported and the page itself is not judged.
  const std::array<Case, 5> cases = {{
      {"an HTML page of a few kilobytes", {page, "text/html"}, "下载的不是有效的 ZIP 安装包"},
      {"an HTML page named as a ZIP", {page, "application/zip"}, "下载的不是有效的 ZIP 安装包"},
      {"under 1024 bytes",
       {fake_exe(1023), "application/octet-stream"},
       "下载内容过小或为空，请检查网络后重试"},
      {"an empty body", {"", "application/zip"}, "下载内容过小或为空，请检查网络后重试"},
      {"an error status", {page, "text/html", {}, false, 404}, "下载失败: HTTP 404"},
  }};
  for (const auto& c : cases) {
    server.serve("/file", c.served);
    const Result<fs::path> result = download("/file");
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
  }
}

TEST_F(InstallerDownloadTest, OverTheLimitsIsRefusedWithNothingLeftBehind) {
  // Small caps let each limit be crossed with little data; the messages are expected to name these
  // values, not fixed ones.
  DownloadLimits limits;
  limits.max_download_bytes = 1 << 20;
  limits.max_zip_entries = 100;
  limits.max_unpacked_bytes = 16 << 20;
  std::vector<testing::ZipMember> flood;
  // Runs from 0 to 100 inclusive, 101 empty members, and the installer makes 102. They add almost
  // nothing to the size, so the member count is the one cap exceeded.
  for (int i = 0; i <= 100; ++i)
    flood.push_back({"f" + std::to_string(i), ""});
  flood.push_back({"Korvane-Setup.exe", fake_exe(2000)});

  struct Case {
    std::string name;
    Served served;
    std::string failure;
  };
  // The first body is one byte over and says so in its length; the second, 3 MiB without a length,
  // has to be counted as it arrives. The 64 MiB of zero bytes shrink far below the 1 MiB download
  // cap, so that case can fail only on unpacking.
  const std::array<Case, 4> cases = {{
      {"a declared length over the cap",
       {fake_exe((1 << 20) + 1)},
       "下载失败: 安装包超过 1 MB 上限"},
      {"an undeclared length over the cap",
       {fake_exe(3 << 20), "application/octet-stream", {}, true},
       "下载失败: 安装包超过 1 MB 上限"},
      {"a small archive that unpacks to 64 MB",
       {zip_archive({{"Korvane-Setup.exe", fake_exe(64 << 20, '\0')}}, true), "application/zip"},
       "下载失败: 安装包解压后超过 16 MB 上限"},
      {"an archive of 102 members",
       {zip_archive(flood), "application/zip"},
       "下载失败: 安装包内文件超过 100 个上限"},
  }};
  for (const auto& c : cases) {
    server.serve("/big", c.served);
    const auto result = download_installer_update("follower", server.url("/big"), {}, 30, limits);
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
    // The folder itself may stay, but neither a partial download nor half-unpacked members may.
    EXPECT_TRUE(fs::is_directory(work)) << c.name;
    EXPECT_TRUE(fs::is_empty(work)) << c.name;
  }

  // Exactly at the caps is allowed.
  server.serve("/fits", {fake_exe(1 << 20)});
  EXPECT_TRUE(download_installer_update("follower", server.url("/fits"), {}, 30, limits));
}

TEST_F(InstallerDownloadTest, UnreachableOrUnusableAddressesFail) {
  // Nothing is expected to listen on port 1, so the connection fails and the error carries the
  // general download prefix.
  const Result<fs::path> refused =
      download_installer_update("follower", "http://127.0.0.1:1/installer.exe");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("下载失败: ", 0), 0u) << refused.error();

  // Text that is no address gets another message, without that prefix but quoting the text, so the
  // user can see what was wrong.
  const Result<fs::path> unusable = download_installer_update("follower", "not a url");
  EXPECT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error().rfind("下载失败", 0), std::string::npos) << unusable.error();
  EXPECT_NE(unusable.error().find("not a url"), std::string::npos) << unusable.error();
}

TEST_F(InstallerDownloadTest, AKnownLengthReportsEachWholePercentageOnce) {
  // Blocks are 65536 bytes, 0.3125 percent each. Blocks 1 to 3 all count as 0%, and block 4, at
  // 1.25%, brings the first report of 1%.
  const size_t total = 20 * 1048576;  // 320 blocks, several per percent
  server.serve("/big.exe", {fake_exe(total)});
  ASSERT_TRUE(download("/big.exe").ok());

  const auto progress = download_reports();
  // One report for each value from 0 to 100.
  ASSERT_EQ(progress.size(), 101u);
  for (size_t percent = 0; percent < progress.size(); ++percent) {
    const std::string expected = "正在下载… " + std::to_string(percent) + "%（";
    EXPECT_EQ(progress[percent].message.rfind(expected, 0), 0u) << progress[percent].message;
    ASSERT_TRUE(progress[percent].fraction.has_value());
    // The fraction is the exact share, while the text rounds it down, so it may lie above the
    // percentage shown but not below.
    EXPECT_GE(*progress[percent].fraction, percent / 100.0);
  }
  EXPECT_EQ(progress.front().message, "正在下载… 0%（0.1/20.0 MB）");
  EXPECT_EQ(progress.back().message, "正在下载… 100%（20.0/20.0 MB）");
  EXPECT_EQ(progress.back().fraction, 1.0);
  EXPECT_EQ(messages()[messages().size() - 2], "已下载 20480 KB，正在解压…");
}

TEST_F(InstallerDownloadTest, ABlockSequenceWithKnownLength) {
  // 197608 bytes, three full blocks and a rest of 1000. After the third block 196608 bytes are in,
  // 99.49%, which must read 99% and not 100%.
  const size_t total = 3 * 65536 + 1000;
  server.serve("/s.exe", {fake_exe(total)});
  ASSERT_TRUE(download("/s.exe").ok());
  const auto progress = download_reports();
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0].message, "正在下载… 33%（0.1/0.2 MB）");
  EXPECT_EQ(progress[1].message, "正在下载… 66%（0.1/0.2 MB）");
  EXPECT_EQ(progress[2].message, "正在下载… 99%（0.2/0.2 MB）");
  EXPECT_EQ(progress[3].message, "正在下载… 100%（0.2/0.2 MB）");
  EXPECT_DOUBLE_EQ(*progress[0].fraction, 65536.0 / total);
}

TEST_F(InstallerDownloadTest, WithoutALengthOnlyMegabytesAndNoFraction) {
  server.serve("/stream", {fake_exe(300000), "application/octet-stream", {}, true});
  ASSERT_TRUE(download("/stream").ok());
  const auto progress = download_reports();
  // 4 times 65536 is 262144, leaving 37856 for the fifth report. The server writes pieces of
  // 50000, so the reports follow the launcher's own blocks and not the pieces sent.
  ASSERT_EQ(progress.size(), 5u);  // four whole blocks and the rest
  for (const auto& report : progress) {
    EXPECT_FALSE(report.fraction.has_value()) << report.message;
    EXPECT_EQ(report.message.find('%'), std::string::npos) << report.message;
  }
  EXPECT_EQ(progress.front().message, "正在下载… 0.1 MB");
  EXPECT_EQ(progress.back().message, "正在下载… 0.3 MB");
}

TEST_F(InstallerDownloadTest, EachDownloadStartsInAnEmptyPrivateWorkFolder) {
  server.serve("/one.exe", {fake_exe(5000)});
  ASSERT_TRUE(download("/one.exe").ok());
  // A file in a subfolder, so that clearing the top level alone would not be enough.
  testing::write_file(work / "left" / "over.txt", "from before");

  server.serve("/two", {zip_archive({{"Korvane-Setup.exe", fake_exe(2000)}}), "application/zip"});
  ASSERT_TRUE(download("/two").ok());
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    names.push_back(fs::relative(entry.path(), work).string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Korvane-Setup.exe", "Korvane-Setup.zip"}));

  struct stat st {};
  // lstat describes the entry itself, so a link here would not pass for the folder it points to.
  ASSERT_EQ(::lstat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstallerDownloadTest, ALinkInPlaceOfTheWorkFolderIsReplacedNotFollowed) {
  TempDir elsewhere;
  testing::write_file(elsewhere / "keep.txt", "keep");
  // Works only while nothing exists at that path yet, so the link has to be made before the first
  // download.
  fs::create_directory_symlink(elsewhere.path(), work);

  server.serve("/x.exe", {fake_exe(5000)});
  ASSERT_TRUE(download("/x.exe").ok());
  EXPECT_FALSE(fs::is_symlink(work));
  // Clearing the work folder must remove the link and not reach through it, so the file at its
  // target has to survive.
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(elsewhere / "Korvane-Setup.exe"));
}

// A fixed name in the shared temporary folder can be taken first by another local user, who then
// makes every download fail (or reads the installer); the work folder is the user's own.
TEST(UpdateWorkdir, LiesInAFolderOfTheUsersOwnNotInTheSharedTemporaryFolder) {
  TempDir dir;
  const fs::path runtime = dir / "run";
  fs::create_directories(runtime);
  // Points at a folder that no case expects, so falling back to the temporary folder would show up
  // as a wrong path.
  ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").c_str()};
  ScopedEnv home{"HOME", (dir / "home").c_str()};
  struct Case {
    const char* name;
    std::optional<fs::path> runtime_dir;
    std::optional<fs::path> cache_home;
    fs::path expected;
  };
  // The order is the runtime folder, then the cache folder, then .cache under the home folder. A
  // runtime folder that is named but missing is passed over, not created, whereas the missing
  // cache folders have to be created along with their parents.
  const Case cases[] = {
      {"the runtime folder", runtime, dir / "cache", runtime / "KorvaneUpdate"},
      {"a runtime folder that does not exist", dir / "gone", dir / "cache",
       dir / "cache" / "KorvaneUpdate"},
      {"no runtime folder", std::nullopt, dir / "cache", dir / "cache" / "KorvaneUpdate"},
      {"no cache folder named", std::nullopt, std::nullopt,
       dir / "home" / ".cache" / "KorvaneUpdate"},
  };
  for (const Case& c : cases) {
    // Both variables last for one round of the loop. An empty optional is passed on as a null
    // pointer, for the cases where the variable is not there.
    ScopedEnv run{"XDG_RUNTIME_DIR", c.runtime_dir ? c.runtime_dir->c_str() : nullptr};
    ScopedEnv cache{"XDG_CACHE_HOME", c.cache_home ? c.cache_home->c_str() : nullptr};
    EXPECT_EQ(update_workdir(), c.expected) << c.name;
    // The mode is read from the disk only after this call, which has to succeed for there to be a
    // folder to look at.
    ASSERT_TRUE(prepare_update_workdir(update_workdir())) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
  }
}

TEST_F(InstallerDownloadTest, AThrowingProgressCallbackDoesNotStopTheDownload) {
  server.serve("/t.exe", {fake_exe(200000)});
  // 200000 bytes take four blocks, so the callback throws several times in one download. An
  // exception that got out would end the test before any result came back.
  const Result<fs::path> result = download_installer_update(
      "follower", server.url("/t.exe"),
      [](const std::string&, std::optional<double>) { throw std::runtime_error("display gone"); });
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(InstallerDownloadTest, WithoutAnAddressTheRolesDefaultOnTheConfiguredCloud) {
  // The fixture sets LOCALAPPDATA to home, so this is where the launcher looks for the cloud
  // address. It is written without a closing slash, yet the requested paths must still begin with
  // exactly one.
  testing::write_file(home / "Korvane" / "Bridge" / "bridge_config.json",
                      "{\"cloud_url\": \"" + server.url("") + "\"}");
  server.serve("/api/installer/download/follower", {fake_exe(2000)});
  server.serve("/api/installer/download/manager", {fake_exe(2000)});

  // The role is matched without regard to blanks or case, and an address of blanks counts as none.
  // No role at all and the role signal both lead to the manager's installer.
  EXPECT_TRUE(download_installer_update(" Follower ", "  ").ok());
  EXPECT_TRUE(download_installer_update(std::nullopt).ok());
  EXPECT_TRUE(download_installer_update("signal").ok());
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/api/installer/download/follower",
                                                      "/api/installer/download/manager",
                                                      "/api/installer/download/manager"}));
}

}  // namespace
}  // namespace korvane::launcher

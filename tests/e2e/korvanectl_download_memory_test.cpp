// korvanectl downloading a 1 GiB installer: the body goes to disk as it arrives, so the
// program's peak resident size stays far below the body's size.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/child_process.h"
#include "support/launcher_env.h"
#include "support/sanitizers.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::SANITIZED;

constexpr size_t BODY_BYTES = size_t{1} << 30;
constexpr long PEAK_LIMIT_KIB = 64 * 1024;

// Serves BODY_BYTES of an executable-looking body, made up piece by piece as it is sent.
class GeneratedBodyServer {
 public:
  GeneratedBodyServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get("/installer", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(BODY_BYTES, "application/octet-stream",
                                    [](size_t offset, size_t length, httplib::DataSink& sink) {
                                      static const std::string block(size_t{1} << 20, 'x');
                                      std::string piece =
                                          block.substr(0, std::min(length, block.size()));
                                      if (offset == 0)
                                        piece.replace(0, 2, "MZ");
                                      return sink.write(piece.data(), piece.size());
                                    });
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::yield();
  }
  ~GeneratedBodyServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/installer"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(KorvanectlDownloadMemory, AGibibyteBodyKeepsThePeakResidentSizeSmall) {
  if (SANITIZED) {
    GTEST_SKIP() << "sanitizer runtimes keep shadow memory and freed blocks of their own, so the "
                    "resident size does not measure the program";
  }
  testing::LauncherEnv env;
  std::map<std::string, std::string> vars;
  for (const auto& [name, value] : env.variables())
    vars[name] = value;

  GeneratedBodyServer server;
  const fs::path output = env.root() / "output.txt";
  {
    testing::ChildProcess child(KORVANECTL_EXE, {"download-update", server.url()}, vars, output);
    ASSERT_EQ(child.wait_exit(240s), 0) << testing::read_file(output);
  }
  const fs::path saved = env.update_workdir() / "Korvane-Setup.exe";
  EXPECT_EQ(fs::file_size(saved), BODY_BYTES);
  fs::remove(saved);

  // The largest resident size of any child this test has waited for: korvanectl is the only one.
  const long peak_kib = testing::children_peak_resident_kib();
  ASSERT_GE(peak_kib, 0);
  RecordProperty("peak_resident_kib", static_cast<int>(peak_kib));
  EXPECT_LT(peak_kib, PEAK_LIMIT_KIB) << "peak resident size in KiB";
}

}  // namespace
}  // namespace korvane

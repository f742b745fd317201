// The real service when the machine's limits bite: descriptors running out must not make it
// forget its configuration.
#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/json_rules.h"
#include "support/bridge_process.h"
#include "support/ports.h"
#include "support/raw_http.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

size_t open_descriptors(int pid) {
  size_t count = 0;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr)
    return 0;
  while (dirent* entry = ::readdir(dir))
    count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// The JSON body of the answer to a GET sent on `connection`, or null.
Json get_json(testing::RawConnection& connection, const std::string& path) {
  if (!connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
    return Json();
  std::string answer;
  // One answer: read until the body (a line of JSON) has arrived.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (answer.find("}\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    answer += connection.receive(200ms);
  const size_t body = answer.find("\r\n\r\n");
  if (body == std::string::npos)
    return Json();
  return common::parse_json(answer.substr(body + 4)).value_or(Json());
}

TEST(OpenFilesLimit, OutOfDescriptorsTheLastGoodConfigurationIsKept) {
  constexpr int kLimit = 48;
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config(Json{{"port", port},
                           {"mt4_port", 0},
                           {"user_key", "K-LIVE"},
                           {"cloud_url", "http://127.0.0.1:9/live/"}}
                          .dump());
  bridge.start_with_open_files_limit(kLimit);
  ASSERT_TRUE(testing::wait_for_health(port, 10s));
  const int pid = bridge.process()->pid();

  // A kept-alive connection made before the flood, to ask on once no descriptor is left.
  testing::RawConnection kept(port);
  const Json before = get_json(kept, "/v1/local_config");
  ASSERT_EQ(before.value("user_key", ""), "K-LIVE") << before.dump();

  std::vector<std::unique_ptr<testing::RawConnection>> flood;
  for (int i = 0; i < kLimit + 16; ++i)
    flood.push_back(std::make_unique<testing::RawConnection>(port));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (open_descriptors(pid) < kLimit && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(open_descriptors(pid), static_cast<size_t>(kLimit)) << "the flood filled the table";

  const Json during = get_json(kept, "/v1/local_config");
  EXPECT_EQ(during.value("user_key", ""), "K-LIVE") << during.dump();
  EXPECT_EQ(during.value("cloud_url", ""), "http://127.0.0.1:9/live/") << during.dump();
  flood.clear();
  EXPECT_TRUE(
      bridge.log_has("[WARNING] korvane.bridge: Configuration read failed (Too many open "
                     "files"));
  EXPECT_TRUE(bridge.log_has("keeping the last good configuration"));
}

}  // namespace
}  // namespace korvane

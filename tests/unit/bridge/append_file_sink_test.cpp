#include "bridge/append_file_sink.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "bridge/logging.h"
#include "support/temp_dir.h"

namespace korvane::bridge {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return lines;
}

TEST(AppendFileSink, EachLineIsInTheFileWhenTheCallReturns) {
  testing::TempDir dir;
  const auto file = dir / "bridge.log";
  testing::write_file(file, "earlier run\r\n");
  Loggers log = make_loggers(AppendFileSink::open(file));
  log.service->info("first");
  EXPECT_EQ(lines_of(testing::read_file(file)).size(), 2u);
  log.cloud->warn("second");
  const auto lines = lines_of(testing::read_file(file));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier run") << "appended, never truncated";
  EXPECT_TRUE(lines[2].ends_with(" [WARNING] korvane.bridge.cloud: second")) << lines[2];
}

TEST(AppendFileSink, LinesFromManyThreadsStayWhole) {
  testing::TempDir dir;
  const auto file = dir / "bridge.log";
  Loggers log = make_loggers(AppendFileSink::open(file));
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  // Long lines, so that a write split between threads would show.
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        log.service->info("t{} n{} {}", t, i, padding);
    });
  }
  for (auto& thread : threads)
    thread.join();

  std::set<std::string> seen;
  for (const auto& line : lines_of(testing::read_file(file))) {
    const auto at = line.find("korvane.bridge: t");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_TRUE(line.ends_with(" " + padding)) << line;
    seen.insert(line.substr(at, line.size() - at - padding.size()));
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines)) << "every line exactly once";
}

TEST(AppendFileSink, AFileThatCannotBeOpenedGivesNothing) {
  testing::TempDir dir;
  EXPECT_EQ(AppendFileSink::open(dir.path()), nullptr);
  EXPECT_EQ(AppendFileSink::open(dir / "missing/bridge.log"), nullptr);
}

}  // namespace
}  // namespace korvane::bridge

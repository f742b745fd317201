/*
 * Checks the log sink through real files in temporary folders: loggers built over it write lines,
 * the file is read back, and its text is split at CR LF and compared. The cases cover when a line
 * reaches the file, whole lines under concurrent writers, batched access lines, the move to an
 * earlier generation at a size bound, and paths that cannot be opened. The last case writes the
 * same access lines through this sink and through spdlog's own file sink and requires equal bytes
 * after the time stamp.
 */
#include "bridge/append_file_sink.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/basic_file_sink.h>

#include <regex>
#include <set>
#include <thread>

#include "bridge/access_log.h"
#include "bridge/logging.h"
#include "support/temp_dir.h"

namespace korvane::bridge {
namespace {

// Start always moves past the pair it found: for "a\r\nb\r\n" it goes 0, 3, 6 and ends equal to
// the size. A partial last line, or one ended by a bare LF, leaves it short of the size and fails
// the check, while the whole lines are still returned.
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
  // The loggers are still alive and nothing was flushed by hand, so two lines, the earlier run's
  // and this one, show that the write happened inside the call.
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
    // The thread number is captured by value because the loop changes it while threads run; the
    // rest is by reference, which holds because the threads are joined before any of it goes out
    // of scope.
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
    // Keeps the part from the logger's name up to the padding, such as "korvane.bridge: t3 n17 ",
    // which leaves out the time stamp. The set reaches 8 * 500 = 4000 entries only if every pair
    // of numbers was found.
    seen.insert(line.substr(at, line.size() - at - padding.size()));
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines)) << "every line exactly once";
}

TEST(AppendFileSink, BatchedLinesAreAllInTheFileAfterAFlushOrTheEnd) {
  testing::TempDir dir;
  const auto file = dir / "bridge.log";
  {
    Loggers log = make_loggers(AppendFileSink::open(file));
    for (int i = 0; i < 1000; ++i)
      log.access->info("access {}", i);
    log.service->info("flushed");
    // A flushed line writes the batched ones before it.
    const auto lines = lines_of(testing::read_file(file));
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_TRUE(lines.back().ends_with("korvane.bridge: flushed"));
    // Nothing flushes these by hand. They are counted after the scope has ended the loggers: 1000
    // + 1 + 1000 = 2001.
    for (int i = 0; i < 1000; ++i)
      log.access->info("again {}", i);
  }
  EXPECT_EQ(lines_of(testing::read_file(file)).size(), 2001u) << "the sink's end writes the rest";
}

TEST(AppendFileSink, TheFileMovesToOneEarlierGenerationAtItsBound) {
  testing::TempDir dir;
  const auto file = dir / "bridge.log";
  const auto previous = dir / "bridge.log.1";
  testing::write_file(previous, "the generation before last\r\n");
  constexpr size_t kBound = 1000;
  Loggers log = make_loggers(AppendFileSink::open(file, kBound));
  // Counting just the 24-character time, the 8-character text and CR LF, 100 lines take at least
  // 3400 bytes, so the bound is reached several times and the file prepared above has to be
  // replaced.
  for (int i = 0; i < 100; ++i)
    log.service->info("line {:03}", i);
  const auto now = testing::read_file(file);
  const auto before = testing::read_file(previous);
  EXPECT_LE(now.size(), kBound);
  EXPECT_LE(before.size(), kBound);
  EXPECT_EQ(before.find("generation before last"), std::string::npos) << "one generation only";
  // The newest lines are in the file, the ones just before them in the earlier generation.
  EXPECT_TRUE(lines_of(now).back().ends_with("line 099"));
  const auto earlier = lines_of(before);
  ASSERT_FALSE(earlier.empty());
  auto number = [](const std::string& line) { return std::stoi(line.substr(line.size() - 3)); };
  // No line may be lost at the move: if the earlier file ends with 084, the current one must begin
  // with 085.
  EXPECT_EQ(number(earlier.back()) + 1, number(lines_of(now).front()));
}

TEST(AppendFileSink, AFileThatCannotBeOpenedGivesNothing) {
  testing::TempDir dir;
  // A folder cannot be written as a file, and the second path shows that open does not create a
  // missing parent folder.
  EXPECT_EQ(AppendFileSink::open(dir.path()), nullptr);
  EXPECT_EQ(AppendFileSink::open(dir / "missing/bridge.log"), nullptr);
}

// Access lines made directly into the file's batch against the same lines through the
// logger's own format (a sink that takes no whole lines), value by value.
TEST(AccessLog, LinesMadeDirectlyAreTheBytesOfTheLoggersFormat) {
  testing::TempDir dir;
  struct Case {
    const char* remote;
    std::string method;
    std::string path;
    const char* version;
    int status;
    size_t bytes;
  };
  // The third path is given with its length, 9, because it holds a zero byte at which a plain C
  // string would end.
  const Case cases[] = {
      {"127.0.0.1", "GET", "/v1/follower/orders", "HTTP/1.1", 200, 3},
      {"::1", "HEAD", "/bridge/health", "HTTP/1.0", 404, 0},
      {"127.0.0.1", "POST", std::string("/a\r\n\t\x1b\x7f\0z", 9), "HTTP/1.1", 400, 40},
      {"127.0.0.1", "GET", "/跟单/%zz/\xff", "HTTP/1.1", 503, 123456789},
      {"127.0.0.1", "G\x01T", "/", "HTTP/1.1", 405, 1},
      // Past the first eight bytes, and in the bytes after the last eight.
      {"127.0.0.1", "GET", "/abcdefg\x1fhijklmn/v1", "HTTP/1.1", 200, 2},
      {"127.0.0.1", "GET", "/abcdefghijklm\x7f/", "HTTP/1.1", 200, 2},
      {"127.0.0.1", "GET", "/abcdefghijklmn\x80", "HTTP/1.1", 200, 2},
      {"127.0.0.1", "GET", "/abcdefghijklmno~ !", "HTTP/1.1", 200, 2},
  };
  Loggers direct = make_loggers(AppendFileSink::open(dir / "direct.log"));
  Loggers formatted = make_loggers(
      std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "formatted.log").string()));
  const AccessLog direct_access(direct.access);
  const AccessLog formatted_access(formatted.access);
  for (const Case& c : cases) {
    direct_access.write(c.remote, c.method, c.path, c.version, c.status, c.bytes);
    formatted_access.write(c.remote, c.method, c.path, c.version, c.status, c.bytes);
  }
  // Access lines may still wait in a batch, so both loggers are flushed before the files are read.
  direct.access->flush();
  formatted.access->flush();
  const auto made = lines_of(testing::read_file(dir / "direct.log"));
  const auto expected = lines_of(testing::read_file(dir / "formatted.log"));
  ASSERT_EQ(made.size(), std::size(cases));
  ASSERT_EQ(expected.size(), std::size(cases));
  // Date 10, blank 1, time 8, comma 1, milliseconds 3, blank 1: 24 characters, which is where the
  // lines are cut below.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )");
  for (size_t i = 0; i < made.size(); ++i) {
    // The same moment to the second at most apart; everything after the time the same bytes.
    EXPECT_TRUE(std::regex_match(made[i].substr(0, 24), stamp)) << made[i];
    EXPECT_EQ(made[i].substr(24), expected[i].substr(24)) << i;
    EXPECT_EQ(made[i].substr(0, 10), expected[i].substr(0, 10)) << i;
  }
}

}  // namespace
}  // namespace korvane::bridge

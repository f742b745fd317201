// End-to-end delivery: the real KorvaneBridge process, follower clients polling at a fixed
// interval over keep-alive connections, and a master posting numbered signals at a fixed rate.
// Reports the delay from each post to its receipt by each follower and checks that every signal
// reached every follower exactly once.
//
//   delivery_bench [--bridge PATH] [--followers 10,100] [--seconds 10] [--rate 100]
//                  [--interval-ms 10]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "common/json_rules.h"

// POSIX leaves the declaration of this variable to the program. It stands outside the namespace
// because it names the C library's own global.
extern char** environ;

namespace korvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::string bridge = KORVANE_BRIDGE_EXE;
  std::vector<int> followers = {10, 100};
  int seconds = 10;
  int rate = 100;
  int interval_ms = 10;
};

// Reads the arguments as pairs of key and value. An unknown key gives no options, and the caller
// then prints the usage text.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--bridge") {
      options.bridge = value;
    } else if (key == "--followers") {
      // The given counts replace the default 10 and 100 instead of adding to them.
      options.followers.clear();
      std::stringstream list(value);
      for (std::string part; std::getline(list, part, ',');)
        options.followers.push_back(std::stoi(part));
    } else if (key == "--seconds") {
      options.seconds = std::stoi(value);
    } else if (key == "--rate") {
      options.rate = std::stoi(value);
    } else if (key == "--interval-ms") {
      options.interval_ms = std::stoi(value);
    } else {
      return std::nullopt;
    }
  }
  // The program name makes argc odd when every key has a value. "--rate 50" gives 3, while a lone
  // "--rate" gives 2; the loop skips that one and it is refused here.
  if (argc % 2 == 0)
    return std::nullopt;
  return options;
}

// Binds to port 0 on the loopback address, which lets the system pick an unused port, and reads
// the choice back with getsockname().
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The cloud service stands outside the system: this one answers at once, and its heartbeat
// answer lifts the follower quota so that 100 followers of one key may register.
class FakeCloud {
 public:
  FakeCloud() {
    // Registered before the catch-all pattern below, because httplib takes the first handler that
    // matches. In the other order the heartbeat would be answered with "{}".
    server_.Post("/api/bridge/heartbeat", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"allowed":true,"max_followers":-1,"denied_accounts":[]})",
                      "application/json");
    });
    auto empty = [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    };
    server_.Post(".*", empty);
    server_.Get(".*", empty);
    // Binding happens here and not in the thread, so port() is final as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeCloud() {
    // Has to come before the join: it makes listen_after_bind() return, and without that the
    // thread would not end.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The service as its own process, its folders in a temporary directory.
class BridgeProcess {
 public:
  BridgeProcess(const std::string& exe, int port, int cloud_port) {
    // The process id keeps the folders of benches running at the same time apart.
    dir_ = fs::temp_directory_path() / ("korvane-delivery-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "local/Korvane/Bridge");
    fs::copy_file(exe, dir_ / "bin/KorvaneBridge", fs::copy_options::overwrite_existing);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before the service is spawned.
    std::ofstream(dir_ / "local/Korvane/Bridge/bridge_config.json")
        << "{\"port\": " << port
        << ", \"mt4_port\": 0, \"cloud_url\": \"http://127.0.0.1:" << cloud_port
        << "/\", \"user_key\": \"BENCH\"}";

    // A map, so that the values set below replace the inherited ones and each name appears once in
    // the child's environment.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos)
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // These variables all point into dir_, so that folders derived from them lie there and not in
    // the home of the user running the bench.
    env["LOCALAPPDATA"] = (dir_ / "local").string();
    env["APPDATA"] = (dir_ / "roaming").string();
    env["HOME"] = dir_.string();
    env["XDG_DATA_HOME"] = (dir_ / "xdg-data").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "xdg-config").string();
    std::vector<std::string> entries;
    for (const auto& [key, value] : env)
      entries.push_back(key + "=" + value);
    // Holds pointers into `entries`, which must therefore be complete by now: adding a string
    // later could move the others and leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : entries)
      envp.push_back(entry.data());
    // posix_spawn() finds the end of the environment by this null pointer, as it does for args.
    envp.push_back(nullptr);

    const std::string program = (dir_ / "bin/KorvaneBridge").string();
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    // A failure comes back as the return value, and pid_ is then unspecified. Setting it to -1
    // makes started() false and keeps the destructor from signalling an unrelated process.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args, envp.data()) != 0)
      pid_ = -1;
  }
  ~BridgeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // With an error code remove_all() reports failure without throwing, which a destructor must
    // not do. It runs after waitpid(), when the service no longer uses the folder.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Tells only that the process was spawned. Whether the service answers is found out by
  // wait_until_ready().
  bool started() const { return pid_ > 0; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

std::unique_ptr<httplib::Client> client(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_keep_alive(true);
  // Without this, Nagle's algorithm could hold back small writes and add to the delays being
  // measured.
  c->set_tcp_nodelay(true);
  c->set_connection_timeout(2, 0);
  c->set_read_timeout(5, 0);
  return c;
}

// Waits (bounded) until the heartbeat has lifted the follower quota.
bool wait_until_ready(int port) {
  auto c = client(port);
  // 200 tries with 50 ms between them make about 10 seconds, plus the time the requests themselves
  // take.
  for (int i = 0; i < 200; ++i) {
    if (auto res = c->Get("/health"); res && res->status == 200) {
      auto health = common::parse_json(res->body);
      // The fallback of 5 makes an absent field count as not ready. Only an explicit -1, the value
      // in FakeCloud's heartbeat answer, ends the wait.
      if (health && health->value("max_followers", Json(5)) == -1)
        return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Expects the values in ascending order. For 10 values, p = 0.5 gives index 5, the sixth value; p
// = 1 would give 10 and is held to the last index, 9.
double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty())
    return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[index];
}

// The delays hold one entry per receipt, repeats included, and post_ms one per signal. Losses are
// counted per follower: a signal that three followers never got adds 3 to `missing`.
struct RunResult {
  std::vector<double> delays_ms;
  std::vector<double> post_ms;
  long missing = 0;
  long duplicates = 0;
  long poll_failures = 0;
};

RunResult run(const Options& options, int port, int followers) {
  // The key contains the follower count, so the runs with 10 and with 100 followers use separate
  // keys on the same service.
  const std::string key = "DLV" + std::to_string(followers);
  const int total = options.rate * options.seconds;
  auto control = client(port);
  control->Post("/v1/register",
                Json{{"mode", "master"}, {"userKey", key}, {"account", "M1"}}.dump(),
                "application/json");
  // All followers have registered before the first poll or signal is sent.
  for (int f = 0; f < followers; ++f) {
    control->Post(
        "/v1/register",
        Json{{"mode", "follower"}, {"userKey", key}, {"account", "F" + std::to_string(f)}}.dump(),
        "application/json");
  }

  // Sized once, since atomics can be neither copied nor moved. The master writes an entry and the
  // pollers read it, hence the atomics.
  std::vector<std::atomic<int64_t>> posted_at(total);
  for (auto& t : posted_at)
    t = 0;
  std::atomic<bool> master_done{false};
  RunResult result;
  // Poller f touches only element f of these three vectors, and the main thread reads them after
  // the join. That is why they need no lock.
  std::vector<std::vector<int>> seen(followers, std::vector<int>(total, 0));
  std::vector<std::vector<double>> delays(followers);
  std::vector<long> failures(followers, 0);

  std::vector<std::thread> pollers;
  for (int f = 0; f < followers; ++f) {
    // f is copied because the loop changes it. The rest is captured by reference and stays alive,
    // as the threads are joined before run() returns.
    pollers.emplace_back([&, f] {
      auto c = client(port);
      const std::string path =
          "/v1/follower/orders?userKey=" + key + "&account=F" + std::to_string(f);
      const auto interval = std::chrono::milliseconds(options.interval_ms);
      int received = 0;
      std::optional<Clock::time_point> give_up;
      // Each follower polls at its own phase, as EAs started at different times do.
      std::mt19937 random(static_cast<unsigned>(f) * 7919u + 1u);
      const auto phase = std::chrono::microseconds(
          std::uniform_int_distribution<int>(0, options.interval_ms * 1000 - 1)(random));
      // The next poll is counted from the planned time, not from the end of the last request, so a
      // slow answer does not shift the schedule. The loop ends once every signal has been seen.
      for (auto next = Clock::now() + phase; received < total; next += interval) {
        std::this_thread::sleep_until(next);
        // After the last post each poller has 3 more seconds to collect what is still under way.
        // Without this limit a lost signal would keep it polling forever.
        if (master_done && !give_up)
          give_up = Clock::now() + 3s;
        if (give_up && Clock::now() > *give_up)
          break;
        auto res = c->Get(path);
        // Read before the body is parsed, so that the parsing does not count as delivery delay.
        const auto now = Clock::now().time_since_epoch().count();
        if (!res || res->status != 200) {
          ++failures[f];
          continue;
        }
        auto items = common::parse_json(res->body);
        if (!items || !items->is_array()) {
          ++failures[f];
          continue;
        }
        for (const Json& item : *items) {
          const int seq = item.value("benchSeq", -1);
          // Skips items without a benchSeq, which read as -1, and keeps the number a valid index
          // for the vectors below.
          if (seq < 0 || seq >= total)
            continue;
          // Only the first receipt counts towards `received`. Further ones just raise the counter,
          // from which the duplicates are worked out at the end.
          if (seen[f][seq]++ == 0)
            ++received;
          // Both times come from the steady clock of this process, so they can be subtracted. With
          // nanosecond ticks a difference of 2,500,000 gives 2.5 ms.
          delays[f].push_back(static_cast<double>(now - posted_at[seq]) / 1e6);
        }
      }
    });
  }

  // The master: one numbered signal every 1/rate seconds on its own keep-alive connection.
  auto master = client(port);
  // A rate of 100 gives 10,000,000 ns, or 10 ms. The rate has to be at least 1, as it is the
  // divisor.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / options.rate);
  // Each signal leaves at a random moment within its own slot of the period, so that signals
  // keep no fixed phase to the polls.
  std::mt19937 random(12345u);
  std::uniform_int_distribution<long long> within(0, period.count() - 1);
  const auto start_of_run = Clock::now();
  for (int seq = 0; seq < total; ++seq) {
    // Each slot is counted from the start of the run, so late posts do not add up. At 100 signals
    // per second, number 3 leaves between 30 and 40 ms.
    std::this_thread::sleep_until(start_of_run + period * seq +
                                  std::chrono::nanoseconds(within(random)));
    Json body{
        {"userID", key},
        {"accountNumber", "M1"},
        {"orderData",
         {{"sendorder", Json::array({{{"symbol", "EURUSD"}, {"lots", 0.1}, {"ticket", seq}}})}}},
        {"benchSeq", seq}};
    const auto start = Clock::now();
    // Stored before the post, because a follower may receive the signal while the master is still
    // waiting for its answer. The delay therefore includes the post itself.
    posted_at[seq] = start.time_since_epoch().count();
    auto res = master->Post("/v1/master/signal", body.dump(), "application/json");
    result.post_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // A failed post is reported but not sent again. If the signal did not get through, it shows up
    // as missing for the followers.
    if (!res || res->status != 200)
      std::fprintf(stderr, "signal %d failed\n", seq);
  }
  // Set only after the last post has returned, since it starts the pollers' 3 seconds of grace.
  master_done = true;
  for (auto& t : pollers)
    t.join();

  for (int f = 0; f < followers; ++f) {
    for (int seq = 0; seq < total; ++seq) {
      if (seen[f][seq] == 0)
        ++result.missing;
      // The first receipt is the expected one, so a signal seen three times adds 2.
      if (seen[f][seq] > 1)
        result.duplicates += seen[f][seq] - 1;
    }
    result.delays_ms.insert(result.delays_ms.end(), delays[f].begin(), delays[f].end());
    result.poll_failures += failures[f];
  }
  return result;
}

int main_impl(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--bridge PATH] [--followers 10,100] [--seconds 10] [--rate 100] "
                 "[--interval-ms 10]\n",
                 argv[0]);
    return 2;
  }
  // Declared before the bridge, which needs its port. Destruction runs in reverse, so the service
  // has ended before its cloud goes away.
  FakeCloud cloud;
  const int port = free_port();
  BridgeProcess bridge(options->bridge, port, cloud.port());
  if (!bridge.started() || !wait_until_ready(port)) {
    std::fprintf(stderr, "KorvaneBridge did not start, or the heartbeat did not lift the quota\n");
    return 1;
  }
  std::printf("machine: %u cores; %d signals/s for %d s; followers poll every %d ms\n",
              std::thread::hardware_concurrency(), options->rate, options->seconds,
              options->interval_ms);
  std::printf("%-10s %9s %11s %9s %9s %9s %8s %6s %11s %11s\n", "followers", "signals",
              "deliveries", "p50 ms", "p99 ms", "max ms", "missing", "dups", "post p50 ms",
              "post p99 ms");
  bool exactly_once = true;
  for (int followers : options->followers) {
    RunResult r = run(*options, port, followers);
    // percentile() needs sorted values, and the maximum printed below is simply the last one.
    std::sort(r.delays_ms.begin(), r.delays_ms.end());
    std::sort(r.post_ms.begin(), r.post_ms.end());
    std::printf("%-10d %9d %11zu %9.2f %9.2f %9.2f %8ld %6ld %11.3f %11.3f\n", followers,
                options->rate * options->seconds, r.delays_ms.size(), percentile(r.delays_ms, 0.50),
                percentile(r.delays_ms, 0.99), r.delays_ms.empty() ? 0.0 : r.delays_ms.back(),
                r.missing, r.duplicates, percentile(r.post_ms, 0.50), percentile(r.post_ms, 0.99));
    if (r.poll_failures > 0)
      std::printf("  %ld polls failed\n", r.poll_failures);
    // Once a run has lost or repeated a signal this stays false. Failed polls are printed but do
    // not decide the result by themselves.
    exactly_once = exactly_once && r.missing == 0 && r.duplicates == 0;
  }
  std::printf("every signal reached every follower exactly once: %s\n",
              exactly_once ? "yes" : "NO");
  return exactly_once ? 0 : 1;
}

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  return korvane::bench::main_impl(argc, argv);
}

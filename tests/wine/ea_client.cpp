// A Windows program that stands in for the EAs of a MetaTrader terminal running under Wine. It
// talks to the service the way an EA's WebRequest does, through WinINet, and reads the files the
// launcher wrote through the Windows folders a terminal uses. Everything it sees goes into a
// transcript file for the test that runs it to check; the program itself judges nothing beyond
// what it needs to know when to stop.
//
//   ea_client.exe OUT PORT MT4_PORT COMMAND [ARGS...]
//
// OUT is the transcript's Windows path; PORT the main listener, MT4_PORT the one an MT4 EA reaches
// as http://127.0.0.1/bridge/. Commands:
//
//   files FOLDER...  every file in each folder (relative to %APPDATA%), with its content
//   session          read the user key, then register, signal and poll on both listeners
//   stream COUNT     one master posts COUNT signals while two followers poll, one per listener
//   bench COUNT KEY  COUNT empty polls and COUNT signals on PORT, timed one by one
//
// A transcript is a sequence of records, each a header line "LABEL<TAB>STATUS<TAB>TYPE<TAB>LENGTH"
// followed by LENGTH bytes and a line feed. For HTTP exchanges STATUS is the status code (-1 when
// the request failed, with the Windows error in the body) and TYPE the reply's content type; for
// files STATUS is 0 and TYPE "file".
#include <shlobj.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  return "Windows error " + std::to_string(code);
}

// The transcript file, shared by the threads of the stream command.
class Transcript {
 public:
  explicit Transcript(const std::string& path) {
    file_ = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~Transcript() {
    if (ok())
      CloseHandle(file_);
  }
  bool ok() const { return file_ != INVALID_HANDLE_VALUE; }

  void add(const std::string& label, long status, const std::string& type,
           const std::string& body) {
    const std::string record = label + "\t" + std::to_string(status) + "\t" + type + "\t" +
                               std::to_string(body.size()) + "\n" + body + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD written = 0;
    WriteFile(file_, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::mutex mutex_;
};

struct Reply {
  long status = -1;  // -1: no answer, `body` holds the error
  std::string type;
  std::string body;
};

// One WinINet session to 127.0.0.1 on one port, as an EA's WebRequest holds it: the connection is
// kept alive between requests, and nothing is cached or taken from a cache.
class Http {
 public:
  explicit Http(int port) {
    session_ = InternetOpenW(L"Korvane EA stand-in (WinINet)", INTERNET_OPEN_TYPE_DIRECT, nullptr,
                             nullptr, 0);
    if (session_ != nullptr) {
      connection_ = InternetConnectW(session_, L"127.0.0.1", static_cast<INTERNET_PORT>(port),
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    }
  }
  ~Http() {
    if (connection_ != nullptr)
      InternetCloseHandle(connection_);
    if (session_ != nullptr)
      InternetCloseHandle(session_);
  }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  Reply get(const std::string& target) { return send(L"GET", target, nullptr); }
  Reply post_json(const std::string& target, const std::string& body) {
    return send(L"POST", target, &body);
  }

 private:
  Reply send(const wchar_t* verb, const std::string& target, const std::string* body) {
    Reply reply;
    if (connection_ == nullptr) {
      reply.body = error_text(GetLastError());
      return reply;
    }
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                        INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_KEEP_CONNECTION |
                        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    HINTERNET request = HttpOpenRequestW(connection_, verb, widen(target).c_str(), nullptr, nullptr,
                                         nullptr, flags, 0);
    if (request == nullptr) {
      reply.body = error_text(GetLastError());
      return reply;
    }
    BOOL sent = FALSE;
    if (body != nullptr) {
      static const wchar_t kJson[] = L"Content-Type: application/json\r\n";
      sent = HttpSendRequestW(request, kJson, static_cast<DWORD>(-1),
                              const_cast<char*>(body->data()), static_cast<DWORD>(body->size()));
    } else {
      sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
    }
    if (!sent) {
      reply.body = error_text(GetLastError());
      InternetCloseHandle(request);
      return reply;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                   nullptr);
    reply.status = static_cast<long>(status);
    wchar_t type[256] = {};
    size = sizeof type;
    if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_TYPE, type, &size, nullptr))
      reply.type = narrow(type);
    char chunk[8192];
    DWORD read = 0;
    while (InternetReadFile(request, chunk, sizeof chunk, &read) && read > 0)
      reply.body.append(chunk, read);
    InternetCloseHandle(request);
    return reply;
  }

  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
};

std::wstring app_data() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path)))
    return {};
  return path;
}

bool read_whole_file(const std::wstring& path, std::string& out) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  char buffer[8192];
  DWORD read = 0;
  out.clear();
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    out.append(buffer, read);
  CloseHandle(file);
  return true;
}

// Every file of each folder, in name order; a folder that cannot be listed is one record with
// status -1.
int list_files(Transcript& out, const std::vector<std::string>& folders) {
  const std::wstring base = app_data();
  int failures = 0;
  for (const std::string& folder : folders) {
    const std::wstring dir = base + L"\\" + widen(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      out.add(folder, -1, "folder", error_text(GetLastError()));
      ++failures;
      continue;
    }
    std::vector<std::wstring> names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
      std::string content;
      const std::string label = folder + "\\" + narrow(name);
      if (read_whole_file(dir + L"\\" + name, content)) {
        out.add(label, 0, "file", content);
      } else {
        out.add(label, -1, "file", error_text(GetLastError()));
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}

// The user key as an EA whose own key is left at 0000 reads it: the first line of the mirror in
// the Common Files folder. Recorded either way; empty when there is none.
std::string read_user_key(Transcript& out) {
  const std::wstring path =
      app_data() + L"\\MetaQuotes\\Terminal\\Common\\Files\\Korvane_userkey.txt";
  std::string content;
  if (!read_whole_file(path, content)) {
    out.add("user key", -1, "file", error_text(GetLastError()));
    return {};
  }
  out.add("user key", 0, "file", content);
  const size_t end = content.find_first_of("\r\n");
  return end == std::string::npos ? content : content.substr(0, end);
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string register_body(const std::string& mode, const std::string& key,
                          const std::string& account) {
  return "{\"mode\":" + quoted(mode) + ",\"userKey\":" + quoted(key) +
         ",\"account\":" + quoted(account) + "}";
}

std::string orders_target(const std::string& prefix, const std::string& key,
                          const std::string& account) {
  return prefix + "/v1/follower/orders?userKey=" + key + "&account=" + account;
}

void record(Transcript& out, const std::string& label, const Reply& reply) {
  out.add(label, reply.status, reply.type, reply.body);
}

// The life of a few EAs on one machine: an MT5 master and follower on the main port, an MT4
// master and follower on the MT4 listener under /bridge. Each exchange is one record; the bodies
// sent are recorded too, as "sent ...", where the test compares what arrives with them.
int session(Transcript& out, int port, int mt4_port) {
  const std::string key = read_user_key(out);
  if (key.empty())
    return 2;
  Http mt5(port);
  Http mt4(mt4_port);
  record(out, "health", mt5.get("/health"));
  record(out, "mt4 health", mt4.get("/bridge/health"));

  record(out, "register master",
         mt5.post_json("/v1/register", "{\"mode\":\"master\",\"userKey\":" + quoted(key) +
                                           ",\"account\":\"9001\",\"accountServer\":\"Wine-Demo\","
                                           "\"accountCompany\":\"柯尔凡 Markets\"}"));
  record(out, "mt4 register master",
         mt4.post_json("/bridge/v1/register", register_body("master", key, "9002")));
  record(out, "mt4 register follower",
         mt4.post_json("/bridge/v1/register", register_body("follower", key, "5001")));
  record(out, "register follower",
         mt5.post_json("/v1/register", register_body("follower", key, "5002")));
  record(out, "mt4 register placeholder key",
         mt4.post_json("/bridge/v1/register", register_body("follower", "0000", "5003")));

  const std::string open = "{\"userID\":" + quoted(key) +
                           ",\"accountNumber\":\"9001\",\"orderData\":{\"sendorder\":[{"
                           "\"symbol\":\"XAUUSD\",\"type\":0,\"lots\":0.05,\"ticket\":700001,"
                           "\"comment\":\"跟单 ✓ Grüße «test» 🚀\"}]},"
                           "\"SendTime\":\"2026.12.21 09:30:00\"}";
  out.add("sent open", 0, "application/json", open);
  record(out, "signal open", mt5.post_json("/v1/master/signal", open));
  record(out, "mt4 poll open", mt4.get(orders_target("/bridge", key, "5001")));
  record(out, "poll open", mt5.get(orders_target("", key, "5002")));
  record(out, "mt4 poll again", mt4.get(orders_target("/bridge", key, "5001")));

  const std::string close = "{\"userID\":" + quoted(key) +
                            ",\"accountNumber\":\"9002\",\"orderData\":{\"deleteOrder\":[{"
                            "\"ticket\":700001,\"comment\":\"平仓 — 止盈\"}]}}";
  out.add("sent close", 0, "application/json", close);
  record(out, "mt4 signal close", mt4.post_json("/bridge/v1/master/signal", close));
  record(out, "mt4 poll close", mt4.get(orders_target("/bridge", key, "5001")));
  record(out, "poll close", mt5.get(orders_target("", key, "5002")));
  record(out, "signal without action",
         mt5.post_json("/v1/master/signal", "{\"userID\":" + quoted(key) +
                                                ",\"accountNumber\":\"9001\",\"orderData\":{}}"));
  return 0;
}

std::string stream_signal(const std::string& key, int seq) {
  return "{\"userID\":" + quoted(key) +
         ",\"accountNumber\":\"9001\",\"orderData\":{\"sendorder\":[{\"symbol\":\"EURUSD\","
         "\"lots\":0.01,\"seq\":" +
         std::to_string(seq) + ",\"comment\":\"跟单 #" + std::to_string(seq) + " ✓\"}]}}";
}

size_t count_items(const std::string& body) {
  size_t count = 0;
  for (size_t at = body.find("\"bridgeLocal\":true"); at != std::string::npos;
       at = body.find("\"bridgeLocal\":true", at + 1)) {
    ++count;
  }
  return count;
}

// Polls until `expected` items have come (or the time is up), then a few times more, so that a
// late duplicate would show. Every poll that returns something is recorded; a failed one ends
// the polling.
void follow(Transcript& out, Http& http, const std::string& label, const std::string& target,
            size_t expected, const std::atomic<bool>& master_done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t items = 0;
  int after = 0;
  while (after < 3 && std::chrono::steady_clock::now() < deadline) {
    const Reply reply = http.get(target);
    if (reply.status != 200 || reply.body != "[]\n")
      record(out, label, reply);
    if (reply.status != 200)
      return;
    items += count_items(reply.body);
    if (items >= expected && master_done.load())
      ++after;
    Sleep(after > 0 ? 20 : 3);
  }
}

int stream(Transcript& out, int port, int mt4_port, int count) {
  const std::string key = read_user_key(out);
  if (key.empty())
    return 2;
  {
    // Registered, and whatever an earlier run left in the queues taken away.
    Http mt5(port);
    Http mt4(mt4_port);
    record(out, "register master",
           mt5.post_json("/v1/register", register_body("master", key, "9001")));
    record(out, "mt4 register follower",
           mt4.post_json("/bridge/v1/register", register_body("follower", key, "5001")));
    record(out, "register follower",
           mt5.post_json("/v1/register", register_body("follower", key, "5002")));
    mt4.get(orders_target("/bridge", key, "5001"));
    mt5.get(orders_target("", key, "5002"));
  }
  std::atomic<bool> master_done{false};
  std::thread mt4_follower([&] {
    Http http(mt4_port);
    follow(out, http, "mt4 poll", orders_target("/bridge", key, "5001"), static_cast<size_t>(count),
           master_done);
  });
  std::thread mt5_follower([&] {
    Http http(port);
    follow(out, http, "poll", orders_target("", key, "5002"), static_cast<size_t>(count),
           master_done);
  });
  {
    Http http(port);
    for (int seq = 0; seq < count; ++seq) {
      record(out, "signal " + std::to_string(seq),
             http.post_json("/v1/master/signal", stream_signal(key, seq)));
      Sleep(1);
    }
  }
  master_done = true;
  mt4_follower.join();
  mt5_follower.join();
  return 0;
}

// Round trips in microseconds, one request after another on one kept-alive connection.
std::string timing_summary(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  double total = 0;
  for (double m : micros)
    total += m;
  auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  char text[160];
  std::snprintf(text, sizeof text, "n=%zu mean=%.0f p50=%.0f p90=%.0f p99=%.0f max=%.0f",
                micros.size(), total / micros.size(), at(0.5), at(0.9), at(0.99), micros.back());
  return text;
}

int bench(Transcript& out, int port, int count, const std::string& key) {
  Http http(port);
  record(out, "register master",
         http.post_json("/v1/register", register_body("master", key, "B1")));
  const std::string signal =
      "{\"userID\":" + quoted(key) +
      ",\"accountNumber\":\"B1\",\"orderData\":{\"sendorder\":[{\"symbol\":\"EURUSD\","
      "\"lots\":0.1,\"comment\":\"跟单 bench\"}]}}";
  const std::string poll = orders_target("", key, "NOBODY");
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  int failures = 0;
  auto time = [&](auto&& call) {
    std::vector<double> micros;
    // A few unmeasured rounds first: the connection is open and warm when the clock starts.
    for (int i = -20; i < count; ++i) {
      LARGE_INTEGER start, end;
      QueryPerformanceCounter(&start);
      const Reply reply = call();
      QueryPerformanceCounter(&end);
      if (reply.status != 200)
        ++failures;
      if (i >= 0)
        micros.push_back(1e6 * static_cast<double>(end.QuadPart - start.QuadPart) /
                         static_cast<double>(frequency.QuadPart));
    }
    return timing_summary(std::move(micros));
  };
  out.add("bench poll", 0, "text/plain", time([&] { return http.get(poll); }));
  out.add("bench signal", 0, "text/plain",
          time([&] { return http.post_json("/v1/master/signal", signal); }));
  out.add("bench failures", 0, "text/plain", std::to_string(failures));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ea_client.exe OUT PORT MT4_PORT files|session|stream|bench ...\n");
    return 64;
  }
  Transcript out(argv[1]);
  if (!out.ok()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 65;
  }
  const int port = std::atoi(argv[2]);
  const int mt4_port = std::atoi(argv[3]);
  const std::string command = argv[4];
  if (command == "files")
    return list_files(out, std::vector<std::string>(argv + 5, argv + argc));
  if (command == "session")
    return session(out, port, mt4_port);
  if (command == "stream" && argc == 6)
    return stream(out, port, mt4_port, std::atoi(argv[5]));
  if (command == "bench" && argc == 7)
    return bench(out, port, std::atoi(argv[5]), argv[6]);
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 64;
}

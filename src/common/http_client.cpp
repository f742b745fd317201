#include "common/http_client.h"

#include <curl/curl.h>
#include <cmath>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "base/mutex.h"
#include "common/http_request_rules.h"
#include "common/strings.h"

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

// Idle transfer handles kept for reuse; each holds the open connections of its last transfers.
constexpr std::size_t MAX_IDLE_TRANSFERS = 16;
// Longest single wait for socket activity before the idle time-out is checked again.
constexpr int MAX_POLL_MS = 1000;
// The answer's header lines, when its body is bounded.
constexpr std::size_t MAX_BOUNDED_HEAD_BYTES = 256 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One lock per kind of shared data, as libcurl asks.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->mutexes[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->mutexes[static_cast<std::size_t>(data)].unlock();
}

// An easy handle driven through a multi handle of its own: the multi handle keeps the open
// connections between transfers, and driving it ourselves lets us time each wait for data to the
// millisecond.
struct Transfer {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ~Transfer() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

struct CurlHeaderList {
  curl_slist* list = nullptr;
  ~CurlHeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str()))
      list = grown;
  }
};

// The state of one exchange, seen by the callbacks while libcurl runs it.
struct Exchange {
  Exchange(const HttpRequest& req, std::size_t max_body) : request(req), max_body_bytes(max_body) {}
  const HttpRequest& request;
  const std::size_t max_body_bytes;
  bool body_too_large = false;
  std::size_t header_bytes = 0;
  HttpResponse response;
  CURL* easy = nullptr;
  bool headers_reported = false;
  bool receiver_stopped = false;
  // Set once a connection is up: from then on the idle time-out applies.
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t uploaded = 0;

  void report_headers() {
    if (headers_reported)
      return;
    headers_reported = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (request.on_headers)
      request.on_headers(response.status, response.headers);
  }
};

void add_header_line(HttpHeaders& headers, std::string_view line) {
  if (line.empty())
    return;
  if (line.front() == ' ' || line.front() == '\t') {
    // An old-style continuation of the previous header's value.
    if (!headers.empty())
      headers.back().second += " " + trim(line);
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos)
    return;
  headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  exchange.last_activity = Clock::now();
  // With a bounded body the headers are bounded too: a peer could send header lines forever.
  exchange.header_bytes += length;
  if (exchange.max_body_bytes != 0 && exchange.header_bytes > MAX_BOUNDED_HEAD_BYTES) {
    exchange.body_too_large = true;
    return 0;
  }
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  // Each status line starts the headers of a new answer (an interim one, or the next hop of a
  // redirect); only those of the last answer are kept.
  if (line.starts_with("HTTP/")) {
    exchange.response.headers.clear();
    return length;
  }
  add_header_line(exchange.response.headers, line);
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  exchange.last_activity = Clock::now();
  try {
    exchange.report_headers();
    if (!exchange.request.on_body) {
      // Refused as it arrives, so an endless answer never takes more memory than the bound.
      if (exchange.max_body_bytes != 0 &&
          length > exchange.max_body_bytes - exchange.response.body.size()) {
        exchange.body_too_large = true;
        return CURL_WRITEFUNC_ERROR;
      }
      exchange.response.body.append(data, length);
      return length;
    }
    if (exchange.request.on_body(std::string_view(data, length)))
      return length;
  } catch (...) {
    // Nothing may unwind through libcurl; a throwing receiver stops the transfer.
  }
  exchange.receiver_stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

int on_connected(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.connected = true;
  exchange.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  // Sending the request body counts as activity too, so a large upload is not cut off.
  if (uploaded != exchange.uploaded) {
    exchange.uploaded = uploaded;
    exchange.last_activity = Clock::now();
  }
  return 0;
}

std::string curl_error_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string more = trim(detail);
  if (!more.empty() && more != text)
    text += ": " + more;
  return text;
}

bool looks_like_pem(std::string_view text) {
  return text.find("-----BEGIN") != std::string_view::npos;
}

void set_tls_options(CURL* easy, const std::string& ca_bundle) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_bundle.empty())
    return;
  // The given authorities replace the system's entirely, the certificate folder included.
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  if (looks_like_pem(ca_bundle)) {
    curl_blob blob{const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bundle.c_str());
  }
}

void set_method_and_body(CURL* easy, const HttpRequest& request) {
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  if (request.method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void set_header_list(CURL* easy, const HttpRequest& request, const HttpClientOptions& options,
                     CurlHeaderList& list) {
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how libcurl sends a header with an empty value ("Name:" would remove it).
    list.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // The body is in memory already; waiting for "100 Continue" would only cost a round trip.
  if (!has_header(request.headers, "Expect"))
    list.add("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.list);
  if (!has_header(request.headers, "User-Agent")) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
}

void set_callbacks(CURL* easy, Exchange& exchange) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

// Runs the transfer to its end. Returns the error text, or "" on success.
std::string run_transfer(Transfer& transfer, Exchange& exchange,
                         std::chrono::milliseconds idle_limit, std::chrono::milliseconds deadline,
                         const char* error_buffer) {
  curl_multi_add_handle(transfer.multi, transfer.easy);
  const Clock::time_point started = Clock::now();
  std::string error;
  for (;;) {
    int running = 0;
    CURLMcode status = curl_multi_perform(transfer.multi, &running);
    if (status != CURLM_OK) {
      error = curl_multi_strerror(status);
      break;
    }
    if (running == 0)
      break;
    int wait_ms = MAX_POLL_MS;
    if (deadline.count() > 0) {
      const auto spent = Clock::now() - started;
      if (spent >= deadline) {
        error = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                ": the exchange took longer than " + std::to_string(deadline.count()) + " ms";
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - spent).count();
      wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
    }
    if (exchange.connected) {
      auto idle = Clock::now() - exchange.last_activity;
      if (idle >= idle_limit) {
        error = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": no data for " +
                std::to_string(idle_limit.count()) + " ms";
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(idle_limit - idle).count();
      wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
    }
    status = curl_multi_poll(transfer.multi, nullptr, 0, wait_ms, nullptr);
    if (status != CURLM_OK) {
      error = curl_multi_strerror(status);
      break;
    }
  }
  if (error.empty()) {
    int left = 0;
    CURLcode result = CURLE_OK;
    while (CURLMsg* message = curl_multi_info_read(transfer.multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy) {
        result = message->data.result;
      }
    }
    if (exchange.body_too_large || result == CURLE_FILESIZE_EXCEEDED) {
      error = answer_too_large(exchange.max_body_bytes);
    } else if (result != CURLE_OK) {
      error = curl_error_text(result, error_buffer);
    }
  }
  // Removing an unfinished transfer closes its connection, so nothing half-read is reused.
  curl_multi_remove_handle(transfer.multi, transfer.easy);
  return error;
}

}  // namespace

struct HttpClient::Shared {
  Shared() : share(curl_share_init()) {
    curl_share_setopt(share, CURLSHOPT_USERDATA, &locks);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    {
      MutexLock lock(idle_mutex);
      idle.clear();
    }
    curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The most recently returned handle first: its connections are the likeliest to be alive.
  std::unique_ptr<Transfer> take() {
    {
      MutexLock lock(idle_mutex);
      if (!idle.empty()) {
        auto transfer = std::move(idle.back());
        idle.pop_back();
        return transfer;
      }
    }
    return std::make_unique<Transfer>();
  }

  void give_back(std::unique_ptr<Transfer> transfer) {
    MutexLock lock(idle_mutex);
    if (idle.size() < MAX_IDLE_TRANSFERS)
      idle.push_back(std::move(transfer));
  }

  ShareLocks locks;
  CURLSH* share;
  Mutex idle_mutex;
  std::vector<std::unique_ptr<Transfer>> idle GUARDED_BY(idle_mutex);
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  init_curl_once();
  shared_ = std::make_unique<Shared>();
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  if (Status checked = check_request(request); !checked) {
    return Result<HttpResponse>::failure(checked.error());
  }
  auto transfer = shared_->take();
  if (transfer->easy == nullptr || transfer->multi == nullptr) {
    return Result<HttpResponse>::failure("libcurl could not create a transfer");
  }
  CURL* easy = transfer->easy;
  curl_easy_reset(easy);

  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  Exchange exchange(request, answer_body_bound(options_, request));
  exchange.easy = easy;
  CurlHeaderList header_list;

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  // Only the web: a URL or a redirect that names a file or another protocol is refused.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
  if (!options_.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, options_.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  }
  set_tls_options(easy, options_.ca_bundle);
  set_header_list(easy, request, options_, header_list);
  set_method_and_body(easy, request);
  set_callbacks(easy, exchange);
  if (exchange.max_body_bytes != 0) {
    // An answer that announces its length past the bound is refused before any of it is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(exchange.max_body_bytes));
  }

  std::string error =
      run_transfer(*transfer, exchange, options_.timeout, options_.deadline, error_buffer.data());
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);

  if (error.empty()) {
    try {
      exchange.report_headers();
    } catch (...) {
      error = "the answer's headers were refused";
    }
  }
  if (error.empty()) {
    if (char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      exchange.response.effective_url = url;
    }
  }
  shared_->give_back(std::move(transfer));
  if (!error.empty())
    return Result<HttpResponse>::failure(std::move(error));
  return Result<HttpResponse>::success(std::move(exchange.response));
}

}  // namespace korvane::common

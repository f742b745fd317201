#include "common/http_client.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/http_request_rules.h"
#include "platform/wide_text.h"

// The HTTP client over WinHTTP, the system's own: one session for the client, whose connection
// pool every thread's requests share, and TLS against the system's certificate store.
namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;
using platform::narrow;
using platform::wide;

// Owns one WinHTTP handle; null is accepted, so the result of a failed open can be wrapped first
// and tested afterwards.
class Internet {
 public:
  explicit Internet(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Internet() {
    if (handle_ != nullptr)
      WinHttpCloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// WinHTTP's own codes have their texts in winhttp.dll, the others in the system's table, so both
// are searched. Time-outs get the same words that send uses for a passed deadline.
std::string error_text(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT)
    return "Timeout was reached";
  // FormatMessageW allocates this buffer, which is why its address is cast and why LocalFree must
  // release it.
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n != 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr)
    LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "WinHTTP error " + std::to_string(code) : text;
}

// Must follow the failed call directly, since a further system call may overwrite the thread's
// error code. In send the text is made before the handles' destructors run.
std::string last_error() {
  return error_text(GetLastError());
}

// The parts of an http or https URL; nothing for any other.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// Over http, host h with port 8080 and "/a?b=1" gives secure false, port 8080 and path "/a?b=1";
// without a port, WinHTTP fills in the scheme's default.
std::optional<Target> parse_url(const std::string& url) {
  const std::wstring text = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into the text instead of a copy, so the
  // parts are valid only while text lives and are copied into target below.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts))
    return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return std::nullopt;
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty())
    target.path = L"/";
  if (target.host.empty())
    return std::nullopt;
  return target;
}

// Asks twice: the first call has no buffer and is expected to fail, giving the size needed in
// bytes.
std::optional<std::wstring> query_header_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // After success the size no longer counts the terminating null, so this drops it.
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The final answer's header lines, the status line left out.
HttpHeaders answer_headers(HINTERNET request) {
  HttpHeaders headers;
  const auto raw = query_header_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw)
    return headers;
  const std::string text = narrow(*raw);
  // The first line break ends the status line, so reading starts behind it. Repeated headers stay
  // separate entries in their order.
  std::size_t start = text.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    // Advanced before the checks below, so a skipped line, such as the empty one at the end,
    // cannot stall the loop.
    start = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      continue;
    std::size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t'))
      ++value;
    std::string v = line.substr(value);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
      v.pop_back();
    headers.emplace_back(line.substr(0, colon), std::move(v));
  }
  return headers;
}

void set_dword(HINTERNET handle, DWORD option, DWORD value) {
  WinHttpSetOption(handle, option, &value, sizeof value);
}

// Every wait is bounded by the time-out, and by what is left of the deadline when there is one.
class Bounds {
 public:
  // A deadline of zero or less means none. The end is fixed here on the steady clock, so one
  // object serves one exchange and changes to the system time do not move it.
  Bounds(std::chrono::milliseconds timeout, std::chrono::milliseconds deadline)
      : timeout_(timeout),
        end_(deadline.count() > 0 ? std::optional(Clock::now() + deadline) : std::nullopt) {}

  bool passed() const { return end_ && Clock::now() >= *end_; }

  DWORD wait_ms() const {
    auto wait = timeout_;
    if (end_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - Clock::now());
      // With a time-out of 5000 ms and 1200 ms left the wait is 1200. Once the deadline has passed
      // it is 1, not 0, because WinHTTP takes 0 as no time-out.
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
    }
    return static_cast<DWORD>(std::max<long long>(wait.count(), 1));
  }

  // Applies the bound to the next wait of the request. Wine's WinHTTP honours the receive time-out
  // for the answer head only through RECEIVE_RESPONSE_TIMEOUT.
  void apply(HINTERNET request) const {
    const DWORD ms = wait_ms();
    // Resolving, connecting, sending and receiving each get the full wait, not a share of it.
    WinHttpSetTimeouts(request, static_cast<int>(ms), static_cast<int>(ms), static_cast<int>(ms),
                       static_cast<int>(ms));
    set_dword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, ms);
  }

 private:
  std::chrono::milliseconds timeout_;
  std::optional<Clock::time_point> end_;
};

// A User-Agent among the request's own headers wins over the client's. The session is opened with
// an empty agent name, so the name comes from here.
std::wstring header_block(const HttpRequest& request, const HttpClientOptions& options) {
  std::wstring block;
  for (const auto& [name, value] : request.headers)
    block += wide(name) + L": " + wide(value) + L"\r\n";
  if (!has_header(request.headers, "User-Agent") && !options.user_agent.empty())
    block += L"User-Agent: " + wide(options.user_agent) + L"\r\n";
  return block;
}

}  // namespace

// Lives as long as the client; error is filled only when session is null.
struct HttpClient::Shared {
  HINTERNET session = nullptr;
  std::string error;
  ~Shared() {
    if (session != nullptr)
      WinHttpCloseHandle(session);
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  shared_ = std::make_unique<Shared>();
  std::wstring proxy = wide(options_.proxy);
  for (const wchar_t* scheme : {L"http://", L"https://"}) {
    if (proxy.starts_with(scheme))
      proxy = proxy.substr(wcslen(scheme));
  }
  while (!proxy.empty() && proxy.back() == L'/')
    proxy.pop_back();
  // Without a configured proxy the system's WinHTTP proxy settings apply. "<-loopback>" sends
  // requests for loopback addresses through the named proxy as well.
  shared_->session = proxy.empty() ? WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                                   : WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                                 proxy.c_str(), L"<-loopback>", 0);
  if (shared_->session == nullptr)
    shared_->error = last_error();
}

// Defaulted here, where Shared is a complete type and can be deleted.
HttpClient::~HttpClient() = default;

// Handles and bounds belong to the single call; calls share only the session and the options. An
// HTTP error status is still a success here, for the caller to judge.
Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  using R = Result<HttpResponse>;
  if (Status checked = check_request(request); !checked)
    return R::failure(checked.error());
  if (shared_->session == nullptr)
    return R::failure("WinHTTP could not start: " + shared_->error);
  // The system's HTTP client trusts the system's store only.
  if (!options_.ca_bundle.empty())
    return R::failure("a private CA bundle is not supported by WinHTTP");
  const auto target = parse_url(request.url);
  if (!target)
    return R::failure("URL using bad/illegal format or missing URL: " + request.url);

  // The deadline starts to run here and covers connecting, redirects and the body.
  const Bounds bounds(options_.timeout, options_.deadline);
  // Declared before the request handle, so it is closed after it.
  Internet connection(WinHttpConnect(shared_->session, target->host.c_str(), target->port, 0));
  if (connection.get() == nullptr)
    return R::failure(last_error());
  const std::wstring method = wide(request.method);
  Internet handle(WinHttpOpenRequest(connection.get(), method.c_str(), target->path.c_str(),
                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target->secure ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET req = handle.get();
  if (req == nullptr)
    return R::failure(last_error());
  if (request.follow_redirects) {
    set_dword(req, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS);
    // A negative limit becomes 0 first; converted directly, -1 would turn into 4294967295.
    set_dword(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS,
              static_cast<DWORD>(std::max(0L, request.max_redirects)));
  } else {
    set_dword(req, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS);
  }
  // WinHTTP keeps cookies per session, so one answer's cookies would otherwise go out with later
  // requests.
  set_dword(req, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
  bounds.apply(req);

  const std::wstring headers = header_block(request, options_);
  // A header length of -1 lets WinHTTP measure the null-terminated block; an empty block needs the
  // constant and 0 instead. The whole body is handed over at once, so no separate write follows.
  if (!WinHttpSendRequest(
          req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<char*>(request.body.data()),
          static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0)) {
    return R::failure(last_error());
  }
  // Sending may have used up part of the deadline, so the wait is worked out again.
  bounds.apply(req);
  if (!WinHttpReceiveResponse(req, nullptr))
    return R::failure(last_error());

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<long>(status);
  response.headers = answer_headers(req);
  {
    // The address after redirects. The length counts bytes, not characters, and if the query fails
    // the requested URL stands in.
    std::wstring url(8192, L'\0');
    DWORD length = static_cast<DWORD>(url.size() * sizeof(wchar_t));
    if (WinHttpQueryOption(req, WINHTTP_OPTION_URL, url.data(), &length)) {
      url.resize(length / sizeof(wchar_t));
      while (!url.empty() && url.back() == L'\0')
        url.pop_back();
      response.effective_url = narrow(url);
    }
    if (response.effective_url.empty())
      response.effective_url = request.url;
  }
  const std::size_t max_body = answer_body_bound(options_, request);
  if (max_body != 0) {
    const std::string announced = response.header("Content-Length");
    // A bound of 0 means none. Up to 18 digits always fit the 64-bit number, so the conversion
    // cannot overflow, and anything longer counts as too large. With a bound of 65536, "70000"
    // fails before any body is read.
    if (!announced.empty() && announced.find_first_not_of("0123456789") == std::string::npos &&
        (announced.size() > 18 || std::stoull(announced) > max_body)) {
      return R::failure(answer_too_large(max_body));
    }
  }
  // Runs before the body is read, so a caller can refuse an answer by throwing; the exception ends
  // here as a failure.
  try {
    if (request.on_headers)
      request.on_headers(response.status, response.headers);
  } catch (...) {
    return R::failure("the answer's headers were refused");
  }

  std::string chunk(64 * 1024, '\0');
  for (;;) {
    // A server sending a byte now and then would satisfy each single wait, so the deadline is also
    // checked on every round.
    if (bounds.passed())
      return R::failure("Timeout was reached");
    bounds.apply(req);
    DWORD read = 0;
    if (!WinHttpReadData(req, chunk.data(), static_cast<DWORD>(chunk.size()), &read))
      return R::failure(last_error());
    // A successful read of zero bytes marks the end of the body.
    if (read == 0)
      break;
    // Points into the buffer that the next round overwrites, so on_body must copy what it wants to
    // keep.
    const std::string_view piece(chunk.data(), read);
    if (request.on_body) {
      if (!request.on_body(piece))
        return R::failure("Failed writing received data to disk/application");
    } else {
      // Checked before appending, so the stored body never exceeds the bound even when no length
      // was announced.
      if (max_body != 0 && response.body.size() + piece.size() > max_body)
        return R::failure(answer_too_large(max_body));
      response.body.append(piece);
    }
  }
  return R::success(std::move(response));
}

}  // namespace korvane::common

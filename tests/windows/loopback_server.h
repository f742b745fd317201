#pragma once

// A small HTTP server on 127.0.0.1 for the Windows tests, over Winsock: it stands in for the
// cloud service, answering each request with what the test gives it, or with silence.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

// A TCP socket bound to a free port of 127.0.0.1, with Winsock started for it: the caller closes
// the socket and calls WSACleanup.
inline SOCKET bind_loopback(int& port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return s;
}

struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
};

class LoopbackServer {
 public:
  // The whole answer for a request (status line, headers, body); empty: hold the connection
  // open without a word until the server ends.
  using Answer = std::function<std::string(const SeenRequest&)>;

  explicit LoopbackServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = bind_loopback(port_);
    listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    // Under Wine only closing a socket wakes a thread blocked on it.
    closesocket(listener_);
    {
      std::lock_guard lock(mutex_);
      for (SOCKET s : open_)
        closesocket(s);
    }
    thread_.join();
    for (auto& t : handlers_)
      t.join();
    WSACleanup();
  }

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stopping_) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET)
        return;
      std::lock_guard lock(mutex_);
      open_.push_back(client);
      handlers_.emplace_back([this, client] { handle(client); });
    }
  }

  void handle(SOCKET client) {
    std::string data;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0)
        return;
      data.append(buffer, n);
    }
    SeenRequest request{data.substr(0, end + 2), data.substr(end + 4)};
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      if (auto at = request.head.find(name); at != std::string::npos)
        length = std::stoul(request.head.substr(at + std::char_traits<char>::length(name)));
    }
    while (request.body.size() < length) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      request.body.append(buffer, n);
    }
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    const std::string reply = answer_(request);
    if (reply.empty())
      return;  // silence: the connection stays open until the server ends
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(client, SD_SEND);
  }

  Answer answer_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<SOCKET> open_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

// A complete answer with a JSON body.
inline std::string json_answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace korvane::testing

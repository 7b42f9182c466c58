// A plain HTTP/1.1 server on 127.0.0.1 for tests of the Windows host, over winsock: one thread accepts,
// one thread serves each connection, one request per connection. Handlers write the raw reply, so
// tests can send cut-off bodies, trickles and silences. Stop releases waiting handlers, closes every
// socket and joins every thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvra::testing {

// Holds one request as ReadRequest parsed it; Header returns an empty string for an absent name,
// so a missing header and an empty one look alike.
struct HttpRequestSeen {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class WinsockHttpServer {
 public:
  // Writes raw bytes to the client; false once the client is gone.
  using Send = std::function<bool(std::string_view)>;
  using Handler = std::function<void(const HttpRequestSeen&, const Send&)>;

  // Winsock is started here so Start can create sockets; the destructor runs Stop before
  // WSACleanup.
  WinsockHttpServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockHttpServer() {
    Stop();
    WSACleanup();
  }
  WinsockHttpServer(const WinsockHttpServer&) = delete;
  WinsockHttpServer& operator=(const WinsockHttpServer&) = delete;

  // Routes by path (the target up to "?"); "*" answers every path.
  void Route(std::string path, Handler h) { routes_[std::move(path)] = std::move(h); }

  // Binding port 0 on loopback lets the system choose a free port, which getsockname reads back
  // into port_; port and Url mean something only after Start returns true.
  bool Start() {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  // stopping_ is set under the lock so AcceptLoop closes anything accepted afterwards, and
  // shutting live clients down wakes handlers blocked in recv or send. Closing the listener makes
  // accept fail, so the accept thread ends and threads_ can no longer grow before it is swapped
  // out. A second call returns at once.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      stopping_ = true;
      for (SOCKET s : clients_) shutdown(s, SD_BOTH);
    }
    cv_.notify_all();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (accept_thread_.joinable()) accept_thread_.join();
    // Joining happens outside the lock because each Serve takes mu_ on its way out.
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  // For handlers: waits until Stop begins or `limit` passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [this] { return stopping_; });
  }

  int port() const { return port_; }
  std::string Url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // Counts only requests whose head and body were read completely; connections dropped earlier are
  // not counted.
  int Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

  // Replies with a complete response and Content-Length.
  static void Reply(const Send& send, int status, std::string_view body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // The reason phrase is always the word Status. Status 200 with body "ok" gives Content-Length:
    // 2, then the extra headers and the blank line that ends the head.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    send(head + "\r\n");
    send(body);
  }

 private:
  // The stopping_ check and the push share one lock, so each accepted socket is either listed in
  // clients_ before Stop shuts them down, or closed here.
  void AcceptLoop() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::lock_guard lk(mu_);
      if (stopping_) {
        closesocket(client);
        return;
      }
      clients_.push_back(client);
      threads_.emplace_back([this, client] { Serve(client); });
    }
  }

  // Whether or not the request parsed, sending is shut down and the socket closed; a request that
  // fails to parse gets no reply. The socket leaves clients_ under the lock before closesocket, so
  // Stop never shuts down a closed handle.
  void Serve(SOCKET client) {
    HttpRequestSeen req;
    if (ReadRequest(client, req)) {
      {
        std::lock_guard lk(mu_);
        ++requests_;
      }
      // Target "/a?x=1" routes on "/a"; without "?", find gives npos and the whole target is used.
      std::string path = req.target.substr(0, req.target.find('?'));
      auto it = routes_.find(path);
      if (it == routes_.end()) it = routes_.find("*");
      // Loops because one send may take only part of the bytes.
      Send send = [client](std::string_view bytes) {
        while (!bytes.empty()) {
          int n = send_some(client, bytes);
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
      };
      if (it != routes_.end())
        it->second(req, send);
      else
        Reply(send, 404, "not found");
    }
    shutdown(client, SD_SEND);
    std::lock_guard lk(mu_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    closesocket(client);
  }

  static int send_some(SOCKET s, std::string_view bytes) {
    // Each call passes at most 1 << 20 bytes, so the length fits the int that send takes.
    return ::send(s, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
  }

  // The request line splits at its first and last space: "GET /a HTTP/1.1" gives method "GET" and
  // target "/a". Header lines without a colon are skipped, names are lowered, leading spaces are
  // stripped from values, and a repeated name keeps its last value.
  static bool ReadRequest(SOCKET client, HttpRequestSeen& req) {
    std::string data;
    char buf[4096];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      int n = recv(client, buf, sizeof(buf), 0);
      // Once more than 65536 bytes are buffered without a blank line, reading stops and the
      // request counts as failed.
      if (n <= 0 || data.size() > (1 << 16)) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string_view head(data.data(), end);
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    while (eol != std::string_view::npos) {
      head.remove_prefix(eol + 2);
      eol = head.find("\r\n");
      std::string_view field = head.substr(0, eol);
      std::size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(field.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers[name] = std::string(value);
    }
    // Bytes read past the blank line already begin the body; without Content-Length the length is
    // 0, and bytes beyond the length are kept.
    req.body = data.substr(end + 4);
    const std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < length) {
      int n = recv(client, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::map<std::string, Handler> routes_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread accept_thread_;
  // Guards stopping_, requests_, clients_ and threads_, and pairs with cv_ for WaitForStop.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int requests_ = 0;
  std::vector<SOCKET> clients_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvra::testing

// Raw TCP sockets on 127.0.0.1 for tests that need a peer no HTTP server library would play: one that
// refuses, stays silent or cuts a reply short. Header-only, for both hosts (BSD sockets, winsock).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string_view>
#include <utility>

namespace kelvra::testing {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline void CloseSocketHandle(SocketHandle s) { ::closesocket(s); }
using SocketLength = int;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline void CloseSocketHandle(SocketHandle s) { ::close(s); }
using SocketLength = socklen_t;
#endif

// One socket, closed when the object goes (or at Close).
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle s) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, kNoSocket)) {}
  Socket& operator=(Socket&& other) noexcept {
    Close();
    s_ = std::exchange(other.s_, kNoSocket);
    return *this;
  }
  ~Socket() { Close(); }

  SocketHandle Handle() const { return s_; }
  bool Valid() const { return s_ != kNoSocket; }
  void Close() {
    if (s_ != kNoSocket) CloseSocketHandle(std::exchange(s_, kNoSocket));
  }

  // Some bytes into `buf`; 0 at the end of the stream or on an error.
  std::size_t Read(char* buf, std::size_t size) {
    const auto n = ::recv(s_, buf, static_cast<int>(size), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // False when the peer is gone.
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      const auto n = ::send(s_, data.data(), static_cast<int>(data.size()), 0);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends the stream with a FIN: stops sending, then reads what the peer still sends until it closes.
  // Closing with unread input resets the connection instead, and the peer may then lose what it was sent.
  void FinishSending() {
#ifdef _WIN32
    ::shutdown(s_, SD_SEND);
#else
    ::shutdown(s_, SHUT_WR);
#endif
    char buf[4096];
    while (Read(buf, sizeof buf) > 0) {
    }
  }

 private:
  SocketHandle s_ = kNoSocket;
};

// A socket listening on 127.0.0.1 at a port the system picked.
class LoopbackListener {
 public:
  LoopbackListener() {
#ifdef _WIN32
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
#ifdef _WIN32
    socket_ = Socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#else
    // Never inherited by a child started meanwhile, which would keep the port open.
    socket_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength len = sizeof addr;
    if (!socket_.Valid() || ::bind(socket_.Handle(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(socket_.Handle(), 4) != 0 ||
        ::getsockname(socket_.Handle(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      socket_.Close();
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    socket_.Close();
#ifdef _WIN32
    if (started_) ::WSACleanup();
#endif
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // 0 when the socket could not be set up.
  int Port() const { return port_; }
  // Waits for the next connection; an invalid socket once the listener is closed.
  Socket Accept() { return Socket(::accept(socket_.Handle(), nullptr, nullptr)); }
  // Stops listening: connections to the port are refused from now on.
  void Close() { socket_.Close(); }

 private:
#ifdef _WIN32
  bool started_ = false;
#endif
  Socket socket_;
  int port_ = 0;
};

}  // namespace kelvra::testing

#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvra::testing {
namespace {

bool SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int ConnectTo(const std::string& target) {
  auto colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (::inet_pton(AF_INET, target.substr(0, colon).c_str(), &addr.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::~ConnectProxy() { Stop(); }

bool ConnectProxy::Start() {
  if (::pipe(wake_) != 0) return false;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void ConnectProxy::Stop() {
  if (wake_[1] >= 0) {
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (auto& t : tunnels_)
    if (t.joinable()) t.join();
  tunnels_.clear();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ConnectProxy::RouteAllTo(std::string address) {
  std::lock_guard lk(mu_);
  route_all_to_ = std::move(address);
}

std::vector<std::string> ConnectProxy::Targets() {
  std::lock_guard lk(mu_);
  return targets_;
}

void ConnectProxy::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return;
    if (fds[1].revents) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    tunnels_.emplace_back([this, client] { Tunnel(client); });
  }
}

void ConnectProxy::Tunnel(int client) {
  // The request head: "CONNECT host:port HTTP/1.1" and header lines up to the blank line.
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) {
      ::close(client);
      return;
    }
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(client);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string extra = head.substr(head.find("\r\n\r\n") + 4);  // bytes after the head, if any
  std::string line = head.substr(0, head.find("\r\n"));
  std::string target;
  if (line.rfind("CONNECT ", 0) == 0) target = line.substr(8, line.find(' ', 8) - 8);
  {
    std::lock_guard lk(mu_);
    targets_.push_back(target.empty() ? line : target);
  }
  std::string route;
  {
    std::lock_guard lk(mu_);
    route = route_all_to_;
  }
  int upstream = target.empty() ? -1 : ConnectTo(route.empty() ? target : route);
  if (upstream < 0) {
    const char* reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    SendAll(client, reply, std::char_traits<char>::length(reply));
    ::close(client);
    return;
  }
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  bool alive = SendAll(client, ok, std::char_traits<char>::length(ok)) &&
               (extra.empty() || SendAll(upstream, extra.data(), extra.size()));
  while (alive) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) <= 0 || fds[2].revents) break;
    for (int i = 0; i < 2 && alive; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      alive = n > 0 && SendAll(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace kelvra::testing

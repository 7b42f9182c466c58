#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvra::testing {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  CountRequests();
}

LoopbackServer::LoopbackServer(const std::filesystem::path& cert_chain, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert_chain.c_str(), key.c_str())), scheme_("https") {
  CountRequests();
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::CountRequests() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    {
      std::lock_guard lk(mu_);
      ++requests_;
      client_ports_.insert(req.remote_port);
    }
    cv_.notify_all();
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

int ServeOnLoopback(httplib::Server& server, std::thread& loop) {
  if (!server.is_valid()) return 0;
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
  // The socket listens already; connections wait in its backlog until the loop accepts them.
  loop = std::thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (server.is_running()) return port;
  server.stop();
  loop.join();
  return 0;
}

bool LoopbackServer::Start() {
  port_ = ServeOnLoopback(*server_, thread_);
  return port_ > 0;
}

void LoopbackServer::Stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::Url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool LoopbackServer::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [this] { return stopping_; });
}

bool LoopbackServer::WaitForRequests(int n, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return requests_ >= n; });
}

int LoopbackServer::Requests() {
  std::lock_guard lk(mu_);
  return requests_;
}

int LoopbackServer::Connections() {
  std::lock_guard lk(mu_);
  return static_cast<int>(client_ports_.size());
}

int ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kelvra::testing

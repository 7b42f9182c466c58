#include "support/loopback_server.h"

#include "support/loopback_socket.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kelvra::testing {

LoopbackServer::LoopbackServer() : server_(std::make_unique<http::Server>()), scheme_("http") { CountRequests(); }

#ifndef _WIN32
LoopbackServer::LoopbackServer(const std::filesystem::path& cert_chain, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert_chain.c_str(), key.c_str())), scheme_("https") {
  CountRequests();
}
#endif

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::CountRequests() {
  server_->set_pre_routing_handler([this](const http::Request& req, http::Response&) {
    {
      std::lock_guard lk(mu_);
      ++requests_;
      client_ports_.insert(req.remote_port);
    }
    cv_.notify_all();
    return http::Server::HandlerResponse::Unhandled;
  });
}

int ServeOnLoopback(http::Server& server, std::thread& loop) {
  if (!server.is_valid()) return 0;
#ifndef _WIN32
  // The library listens with a backlog of 5: a burst of connections beyond that (a client opening
  // hundreds at once) loses SYNs, which are resent only after a second. A deep backlog, as a real
  // server has, takes the burst; listening again only changes the backlog.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
#endif
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
#ifndef _WIN32
  if (listening >= 0) ::listen(listening, SOMAXCONN);
#endif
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
  LoopbackListener listener;
  return listener.Port();  // closed again as the listener goes
}

}  // namespace kelvra::testing

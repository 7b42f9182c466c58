// An HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, running on its own thread for the
// length of a test. Handlers that must hang wait with WaitForStop, so Stop never blocks on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include "support/http_server_winsock.h"
#else
#include <httplib.h>
#endif

namespace kelvra::testing {

// The handler types: cpp-httplib's on Linux, the same interface over winsock on Windows.
namespace http {
#ifndef _WIN32
using httplib::DataSink;
using httplib::Request;
using httplib::Response;
using httplib::Server;
#endif
}  // namespace http

// Binds `server` to an ephemeral port of 127.0.0.1 and runs its accept loop on `loop`, returning once
// the loop runs (a stop issued before that would be missed and the join would wait for ever). The port,
// or 0 when the server could not bind or its loop did not start within 1 s.
int ServeOnLoopback(http::Server& server, std::thread& loop);

// A port on 127.0.0.1 that nothing listens on (bound for a moment, then released); 0 on failure.
int ClosedLoopbackPort();

class LoopbackServer {
 public:
  LoopbackServer();  // plain HTTP
#ifndef _WIN32
  LoopbackServer(const std::filesystem::path& cert_chain, const std::filesystem::path& key);  // HTTPS
#endif
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before Start.
  http::Server& server() { return *server_; }

  // Binds and serves; false when the server could not start.
  bool Start();
  // Releases hanging handlers, stops serving and joins the thread. Safe to call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:port" + path (https for a TLS server).
  std::string Url(std::string_view path) const;

  // For handlers: waits until Stop begins or `limit` passes; true when stopping.
  bool WaitForStop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // For tests: waits until `n` requests have reached the server; false on timeout.
  bool WaitForRequests(int n, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Requests that have reached the server so far.
  int Requests();
  // TCP connections that have carried requests so far, told apart by the client's port.
  int Connections();

 private:
  void CountRequests();

  std::unique_ptr<http::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int requests_ = 0;
  std::set<int> client_ports_;
};

}  // namespace kelvra::testing

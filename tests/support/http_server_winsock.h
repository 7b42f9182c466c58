// The part of cpp-httplib's server interface that the tests' loopback servers use, over winsock, for
// the Windows build: Debian ships cpp-httplib as a Linux library only. Handlers written for one run
// unchanged on the other. Each connection is served on a thread of its own and carries one request
// (the reply says "Connection: close"); routes match the whole path as a regular expression, as
// cpp-httplib's do. Plain HTTP only.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace kelvra::testing::http {

struct Request {
  std::string method, path, body;
  std::string target;                                // as it came in the request line
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::multimap<std::string, std::string> params;   // the query, percent-decoded
  int remote_port = 0;

  bool has_header(const std::string& name) const;
  // The first value of the header; empty when absent.
  std::string get_header_value(const std::string& name) const;
  // The first value of the query parameter; empty when absent.
  std::string get_param_value(const std::string& name) const;
};

// Handed to content providers: `write` sends bytes (false once the client is gone), `done` ends a
// chunked body.
struct DataSink {
  std::function<bool(const char* data, std::size_t size)> write;
  std::function<void()> done;
};

// Called until the body is complete; returning false cuts the connection there.
using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
using ContentProviderWithoutLength = std::function<bool(std::size_t offset, DataSink& sink)>;

struct Response {
  int status = -1;  // 200 when the handler sets none
  std::multimap<std::string, std::string> headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string_view content, const std::string& content_type);
  // A body of `length` bytes that `provider` writes as the client reads.
  void set_content_provider(std::size_t length, const std::string& content_type, ContentProvider provider);
  // A chunked body without a length, written until the provider calls `done`.
  void set_chunked_content_provider(const std::string& content_type, ContentProviderWithoutLength provider);

  std::size_t content_length = 0;
  ContentProvider content_provider;
  ContentProviderWithoutLength chunked_provider;
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  enum class HandlerResponse { Handled, Unhandled };
  using PreRoutingHandler = std::function<HandlerResponse(const Request&, Response&)>;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Server& Get(const std::string& pattern, Handler handler);
  Server& Post(const std::string& pattern, Handler handler);
  Server& Put(const std::string& pattern, Handler handler);
  Server& Delete(const std::string& pattern, Handler handler);
  // Runs before routing; Handled answers the request with its response.
  void set_pre_routing_handler(PreRoutingHandler handler);

  bool is_valid() const { return true; }
  // Listens on `host` (127.0.0.1 only) at a free port; the port, or -1.
  int bind_to_any_port(const std::string& host, int socket_flags = 0);
  // Accepts connections until stop; false when nothing was bound.
  bool listen_after_bind();
  bool is_running() const { return running_.load(); }
  // Ends the accept loop and every connection (a handler blocked in a write sees it fail), and waits
  // for their threads.
  void stop();

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  Server& Add(std::string method, const std::string& pattern, Handler handler);
  void Serve(Socket connection, int remote_port);
  void Answer(Socket& connection, const Request& req);
  bool Stopping();

  std::vector<Route> routes_;
  PreRoutingHandler pre_routing_;
  bool winsock_ = false;                // WSAStartup succeeded
  SocketHandle listener_ = kNoSocket;  // set by bind_to_any_port, before the accept loop starts
  std::atomic<bool> running_{false};

  std::mutex mu_;  // guards the members below
  bool stopping_ = false;
  bool listener_closed_ = false;
  std::set<SocketHandle> open_;  // connections being served
  std::vector<std::thread> threads_;
};

}  // namespace kelvra::testing::http

#include "support/http_server_winsock.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace kelvra::testing::http {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A query component decoded as a form: "%XY" escapes and "+" for a blank.
std::string DecodeQueryPart(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned value = 0;
    if (s[i] == '%' && i + 2 < s.size() &&
        std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16).ptr == s.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// "a=1&b=2" into its decoded pairs.
void ParseQuery(std::string_view query, std::multimap<std::string, std::string>& params) {
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const std::size_t eq = pair.find('=');
    params.emplace(DecodeQueryPart(pair.substr(0, eq)),
                   eq == std::string_view::npos ? std::string() : DecodeQueryPart(pair.substr(eq + 1)));
  }
}

// Reads the request head and its body (Content-Length only); false when the client sent no whole
// request.
bool ReadRequest(Socket& connection, Request& req) {
  std::string data;
  char buf[8192];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    const std::size_t n = connection.Read(buf, sizeof buf);
    if (n == 0) return false;
    data.append(buf, n);
  }
  std::string_view head(data.data(), head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(request_line.substr(0, sp1));
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.target = std::string(target);
  const std::size_t query = target.find('?');
  req.path = std::string(target.substr(0, query));
  if (query != std::string_view::npos) ParseQuery(target.substr(query + 1), req.params);
  if (line_end != std::string_view::npos) {
    std::string_view rest = head.substr(line_end + 2);
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos)
        req.headers.emplace(Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
  }
  std::size_t length = 0;
  if (req.has_header("content-length")) {
    const std::string value = req.get_header_value("content-length");
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec != std::errc() || end != value.data() + value.size()) return false;
  }
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    const std::size_t n = connection.Read(buf, sizeof buf);
    if (n == 0) return false;
    req.body.append(buf, n);
  }
  req.body.resize(length);
  return true;
}

}  // namespace

bool Request::has_header(const std::string& name) const { return headers.count(Lower(name)) > 0; }

std::string Request::get_header_value(const std::string& name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) { headers.emplace(name, value); }

void Response::set_content(std::string_view content, const std::string& content_type) {
  body = std::string(content);
  headers.emplace("Content-Type", content_type);
}

void Response::set_content_provider(std::size_t length, const std::string& content_type, ContentProvider provider) {
  content_length = length;
  content_provider = std::move(provider);
  headers.emplace("Content-Type", content_type);
}

void Response::set_chunked_content_provider(const std::string& content_type, ContentProviderWithoutLength provider) {
  chunked_provider = std::move(provider);
  headers.emplace("Content-Type", content_type);
}

Server::Server() {
  WSADATA data;
  winsock_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Server::~Server() {
  stop();
  if (winsock_) ::WSACleanup();
}

Server& Server::Add(std::string method, const std::string& pattern, Handler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
  return *this;
}
Server& Server::Get(const std::string& pattern, Handler handler) { return Add("GET", pattern, std::move(handler)); }
Server& Server::Post(const std::string& pattern, Handler handler) { return Add("POST", pattern, std::move(handler)); }
Server& Server::Put(const std::string& pattern, Handler handler) { return Add("PUT", pattern, std::move(handler)); }
Server& Server::Delete(const std::string& pattern, Handler handler) {
  return Add("DELETE", pattern, std::move(handler));
}

void Server::set_pre_routing_handler(PreRoutingHandler handler) { pre_routing_ = std::move(handler); }

int Server::bind_to_any_port(const std::string& host, int) {
  if (!winsock_ || listener_ != kNoSocket || host != "127.0.0.1") return -1;
  const SocketHandle s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSocketHandle(s);
    return -1;
  }
  std::lock_guard lk(mu_);
  listener_ = s;  // closed by stop
  return ntohs(addr.sin_port);
}

bool Server::listen_after_bind() {
  SocketHandle listener;
  {
    std::lock_guard lk(mu_);
    if (listener_ == kNoSocket || listener_closed_) return false;
    listener = listener_;
  }
  running_ = true;
  while (true) {
    sockaddr_in peer{};
    int len = sizeof peer;
    Socket connection(::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len));
    std::lock_guard lk(mu_);
    if (stopping_ || !connection.Valid()) break;
    open_.insert(connection.Handle());
    threads_.emplace_back([this, c = std::move(connection), port = ntohs(peer.sin_port)]() mutable {
      Serve(std::move(c), port);
    });
  }
  running_ = false;
  return true;
}

void Server::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    if (listener_ != kNoSocket && !listener_closed_) {
      listener_closed_ = true;
      CloseSocketHandle(listener_);  // ends the accept loop
    }
    // Blocked reads and writes of the connections fail from here on; their threads close them.
    for (SocketHandle s : open_) ::shutdown(s, SD_BOTH);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

bool Server::Stopping() {
  std::lock_guard lk(mu_);
  return stopping_;
}

void Server::Serve(Socket connection, int remote_port) {
  Request req;
  req.remote_port = remote_port;
  if (ReadRequest(connection, req)) Answer(connection, req);
  std::lock_guard lk(mu_);
  open_.erase(connection.Handle());
  connection.Close();
}

void Server::Answer(Socket& connection, const Request& req) {
  Response res;
  bool routed = false;
  if (pre_routing_ && pre_routing_(req, res) == HandlerResponse::Handled) {
    routed = true;
  } else {
    for (const Route& route : routes_) {
      // A HEAD request is answered by the GET route, without the body.
      const bool method_matches = route.method == req.method || (req.method == "HEAD" && route.method == "GET");
      if (method_matches && std::regex_match(req.path, route.pattern)) {
        route.handler(req, res);
        routed = true;
        break;
      }
    }
  }
  if (!routed) res.status = 404;
  if (res.status == -1) res.status = 200;

  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  if (res.chunked_provider) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    const std::size_t length = res.content_provider ? res.content_length : res.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "\r\n";
  if (!connection.WriteAll(head)) return;
  if (req.method == "HEAD") return;

  if (res.content_provider) {
    std::size_t offset = 0;
    bool ok = true;
    DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
      if (ok && connection.WriteAll(std::string_view(data, size)))
        offset += size;
      else
        ok = false;
      return ok;
    };
    sink.done = [] {};
    while (offset < res.content_length && !Stopping()) {
      if (!res.content_provider(offset, res.content_length - offset, sink) || !ok) return;  // cut here
    }
  } else if (res.chunked_provider) {
    std::size_t offset = 0;
    bool ok = true, more = true;
    DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
      if (size == 0) return ok;
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", size);
      if (ok && connection.WriteAll(line) && connection.WriteAll(std::string_view(data, size)) &&
          connection.WriteAll("\r\n"))
        offset += size;
      else
        ok = false;
      return ok;
    };
    sink.done = [&] {
      more = false;
      if (ok) ok = connection.WriteAll("0\r\n\r\n");
    };
    while (more && !Stopping()) {
      if (!res.chunked_provider(offset, sink) || !ok) return;
    }
  } else {
    connection.WriteAll(res.body);
  }
  // Tell the client the reply is complete before the socket closes, so it never sees a reset.
  ::shutdown(connection.Handle(), SD_SEND);
  char drain[1024];
  while (connection.Read(drain, sizeof drain) > 0) {
  }
}

}  // namespace kelvra::testing::http

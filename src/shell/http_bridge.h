// The development transport of the bridge: the embedded page and the same service over loopback
// HTTP, for browsers in tests and for development. Calls are POST /bridge/call {method, args} with
// the header X-Kelvra-Token; events are server-sent events from GET /bridge/events?token=...; the page
// and its files are under GET /page/<token>/ (the page takes the token for its calls from its query,
// /page/<token>/?token=...). No cookie is set: a cookie reaches every service on the host, whatever its
// port. It listens on 127.0.0.1 only, answers 403 without the per-run token,
// 403 to a Host header other than 127.0.0.1:<port> or localhost:<port> (pages of other sites
// resolving their own names to this machine), and 403 to bridge requests that a browser says come
// from another origin. At most 4 event streams are open at once (503 beyond). Every answer carries
// "Referrer-Policy: no-referrer", the page files the page's Content-Security-Policy. The installer
// never contains it.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/page_files.h"

namespace kelvra::shell {

struct HttpBridgeOptions {
  std::shared_ptr<Dispatcher> service;
  std::span<const PageFile> assets;
  std::string token;  // required on every request
};

// 32 lower-case hexadecimal digits from the secure random source.
base::Result<std::string> NewToken();

class HttpBridge {
 public:
  explicit HttpBridge(HttpBridgeOptions options);
  ~HttpBridge();  // Stop()
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and serves on a thread of its own.
  base::Status Start(int port = 0);
  // Ends the event streams, stops listening and joins the server thread. Idempotent.
  void Stop();

  int Port() const;
  // "http://127.0.0.1:<port>/page/<token>/?token=<token>"
  std::string PageUrl() const;
  // Delivers events to every open event stream; callable from any thread, also after Stop.
  std::shared_ptr<EventEmitter> Events();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::shell

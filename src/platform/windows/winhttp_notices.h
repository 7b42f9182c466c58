// How the WinHTTP client hears from its request handles. Each handle's status callback turns what
// WinHTTP reports into a notice and posts it to the mailbox of the thread that drives the exchange,
// from whatever thread WinHTTP calls it on; that thread reads the notices and makes the next call.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/windows/winhttp_messages.h"

namespace kelvra::platform::winhttp {

// What a request handle's status callback tells the thread that drives the exchanges.
struct Notice {
  std::uint64_t transfer = 0;  // the exchange the handle serves
  std::uint32_t hop = 0;       // which of its hops; a notice of an earlier hop is stale
  DWORD status = 0;            // the WINHTTP_CALLBACK_STATUS_* reported
  DWORD value = 0;             // bytes available or read, a REQUEST_ERROR's error, a SECURE_FAILURE's flags
};

// Notices posted by WinHTTP's threads, collected by the driving thread. Every request handle's
// callback state holds a reference, so a callback that comes after the driver has gone still has
// somewhere to post.
class Mailbox {
 public:
  void Post(const Notice& notice) {
    {
      std::lock_guard lk(mu_);
      notices_.push_back(notice);
    }
    cv_.notify_one();
  }

  // Waits up to `wait` for a notice, then moves every waiting one into `out`.
  void Collect(std::chrono::milliseconds wait, std::vector<Notice>& out) {
    out.clear();
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [this] { return !notices_.empty(); });
    out.swap(notices_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

// What a request handle's callbacks reach: where notices go and the memory WinHTTP reads and writes
// while a call is pending. Lives until the handle's closing notice, so a late callback never reaches
// freed memory.
struct HandleState {
  std::shared_ptr<Mailbox> mailbox;
  std::uint64_t transfer = 0;
  std::uint32_t hop = 0;
  std::string body;          // the request body, read by WinHTTP while it sends
  std::vector<char> buffer;  // where body reads land
};

// A request handle with its callback installed. Closing the handle abandons a pending call.
class Request {
 public:
  // Opens a request for `target` on `connect`, its notices going to `mailbox` as those of
  // `transfer`'s hop `hop`.
  static base::Result<std::unique_ptr<Request>> Open(HINTERNET connect, const std::string& method,
                                                     const Target& target, std::shared_ptr<Mailbox> mailbox,
                                                     std::uint64_t transfer, std::uint32_t hop);
  ~Request() { WinHttpCloseHandle(handle_); }  // abandons a pending call; the state goes with the handle
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET get() const { return handle_; }
  // The value the callbacks receive; a send names it again, as WinHTTP takes it from there too.
  DWORD_PTR context() const { return context_; }
  // Valid until the handle is closed.
  HandleState& state() const { return *state_; }

 private:
  Request(HINTERNET handle, DWORD_PTR context, HandleState* state)
      : handle_(handle), context_(context), state_(state) {}

  HINTERNET handle_;
  DWORD_PTR context_;
  HandleState* state_;
};

}  // namespace kelvra::platform::winhttp

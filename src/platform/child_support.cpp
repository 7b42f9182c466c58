/*
 * Holds the capped, lock-guarded tail of a child's output stream, and runs one thread per child
 * that waits for either Stop or the end of its context and calls the kill function only in the
 * second case.
 */
#include "platform/child_support.h"

#include <system_error>

namespace kelvra::platform {

void StreamTail::Append(const char* data, std::size_t n) {
  std::lock_guard lk(mu_);
  // A chunk at least as long as the limit replaces everything: with limit 4 and n 10, bytes 6 to 9
  // are kept.
  if (n >= limit_) {
    text_.assign(data + (n - limit_), limit_);
    return;
  }
  text_.append(data, n);
  if (text_.size() > limit_) text_.erase(0, text_.size() - limit_);
}

std::string StreamTail::Text() const {
  std::lock_guard lk(mu_);
  return text_;
}

base::Status KillOnContextEnd::Start(const base::Context& ctx, std::function<void()> kill) {
  if (!ctx.StopToken().stop_possible() && !ctx.Deadline()) return {};
  try {
    thread_ = std::thread([this, ctx, kill = std::move(kill)] {
      std::unique_lock lk(mu_);
      // A true result from Wait ends the thread without killing; otherwise the lock is released
      // first, so Stop is not blocked while kill runs.
      if (ctx.Wait(lk, cv_, [this] { return done_; })) return;
      lk.unlock();
      kill();
    });
  } catch (const std::system_error& e) {
    return base::Fail(base::Wrap("start thread", base::New(e.what())));
  }
  return {};
}

void KillOnContextEnd::Stop() {
  {
    std::lock_guard lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kelvra::platform

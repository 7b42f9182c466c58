// The handler only writes a byte to a pipe (all a signal handler may safely do); the watcher's
// thread reads it and runs the callback.
#include "shell/signal_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace kelvra::shell {
namespace {

// The write end of the active watcher's pipe, -1 when none is active; read by the signal handler.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kSignalled = 1;
constexpr char kStop = 0;

void OnSignal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    [[maybe_unused]] auto n = write(fd, &kSignalled, 1);
  }
  errno = saved;
}

base::Error SystemError(std::string_view what) {
  return base::New(std::string("signal watch: ") + std::string(what) + ": " + std::strerror(errno));
}

class PosixSignalWatch final : public SignalWatch {
 public:
  PosixSignalWatch(int read_fd, int write_fd, std::function<void()> on_signal)
      : read_fd_(read_fd), write_fd_(write_fd), on_signal_(std::move(on_signal)) {}

  base::Status Begin() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, &old_term_) != 0) return base::Fail(SystemError("SIGTERM handler"));
    term_set_ = true;
    if (sigaction(SIGINT, &action, &old_int_) != 0) return base::Fail(SystemError("SIGINT handler"));
    int_set_ = true;
    try {
      thread_ = std::thread([this] {
        char byte = kStop;
        while (read(read_fd_, &byte, 1) == 1 && byte == kSignalled) on_signal_();
      });
    } catch (const std::system_error& e) {
      return base::Fail(base::New(std::string("signal watch: no thread: ") + e.what()));
    }
    return {};
  }

  ~PosixSignalWatch() override {
    if (int_set_) sigaction(SIGINT, &old_int_, nullptr);
    if (term_set_) sigaction(SIGTERM, &old_term_, nullptr);
    g_write_fd.store(-1);
    if (thread_.joinable()) {
      [[maybe_unused]] auto n = write(write_fd_, &kStop, 1);
      thread_.join();
    }
    close(read_fd_);
    close(write_fd_);
  }

 private:
  int read_fd_;
  int write_fd_;
  std::function<void()> on_signal_;
  struct sigaction old_term_ {}, old_int_ {};
  bool term_set_ = false;
  bool int_set_ = false;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<SignalWatch>> SignalWatch::Start(std::function<void()> on_signal) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(SystemError("no pipe"));
  int none = -1;
  if (!g_write_fd.compare_exchange_strong(none, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return base::Fail(base::New("signal watch: another watcher is active"));
  }
  auto watch = std::make_unique<PosixSignalWatch>(fds[0], fds[1], std::move(on_signal));
  if (auto begun = watch->Begin(); !begun) return base::Fail(begun.error());
  return std::unique_ptr<SignalWatch>(std::move(watch));
}

}  // namespace kelvra::shell

// Child processes on a POSIX host: posix_spawn into a process group of their own, so that one
// signal to the group ends the child and everything it started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/gofmt.h"
#include "platform/child_support.h"
#include "platform/errors.h"
#include "platform/look_path.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace kelvra::platform {
namespace {

using posix::UniqueFd;

base::Result<std::pair<UniqueFd, UniqueFd>> Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(SyscallErrorFromErrno("pipe2", errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads a child's standard error on a thread of its own, so that a child blocked on a full standard
// error pipe never waits for a reader that is blocked on its standard output. Keeps the last `limit`
// bytes.
class StderrCollector {
 public:
  StderrCollector(UniqueFd fd, UniqueFd wake_read, UniqueFd wake_write, std::size_t limit)
      : fd_(std::move(fd)), wake_read_(std::move(wake_read)), wake_write_(std::move(wake_write)), tail_(limit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StderrCollector() { Finish(); }
  StderrCollector(const StderrCollector&) = delete;
  StderrCollector& operator=(const StderrCollector&) = delete;

  // Called once the child has ended: everything it wrote is in the pipe by now, so the thread takes
  // what is buffered there and stops, even while a grandchild still holds the pipe open.
  void Finish() {
    if (!thread_.joinable()) return;
    const char byte = 1;
    while (::write(wake_write_.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

  std::string Text() const { return tail_.Text(); }

 private:
  // Reads until the end of the stream, or until woken; then takes only the bytes buffered already.
  void Run() {
    std::vector<char> buf(64 * 1024);
    pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {wake_read_.Get(), POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) {
        int buffered = 0;
        if (::ioctl(fd_.Get(), FIONREAD, &buffered) != 0) return;
        while (buffered > 0) {
          const ssize_t n = ::read(fd_.Get(), buf.data(), std::min(buf.size(), static_cast<std::size_t>(buffered)));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          tail_.Append(buf.data(), static_cast<std::size_t>(n));
          buffered -= static_cast<int>(n);
        }
        return;
      }
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(fd_.Get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // end of stream, or an error that ends collecting
      tail_.Append(buf.data(), static_cast<std::size_t>(n));
    }
  }

  UniqueFd fd_, wake_read_, wake_write_;
  StreamTail tail_;
  std::thread thread_;
};

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, UniqueFd stdout_fd) : pid_(pid), stdout_(std::move(stdout_fd)) {}

  // The child stays a zombie until here, unreaped, so its pid and process group id cannot be reused
  // while Kill may still signal them.
  ~PosixChildProcess() override {
    watch_.Stop();
    if (!exit_code_) {
      Kill();
      (void)Wait();
    }
    stderr_.reset();
    std::lock_guard lk(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  base::Status CollectStderr(UniqueFd fd, std::size_t limit) {
    auto wake = Pipe();
    if (!wake) return base::Fail(wake.error());
    try {
      stderr_ = std::make_unique<StderrCollector>(std::move(fd), std::move(wake->first), std::move(wake->second),
                                                  limit);
    } catch (const std::system_error& e) {
      return base::Fail(SyscallErrorFromErrno("pthread_create", e.code().value()));
    }
    return {};
  }

  // Kills the tree when `ctx` ends before this object does.
  base::Status Watch(const base::Context& ctx) { return watch_.Start(ctx, [this] { Kill(); }); }

  std::uint32_t Pid() const override { return static_cast<std::uint32_t>(pid_); }

  base::Result<std::size_t> ReadStdout(std::span<char> buffer) override {
    if (!stdout_) return base::Fail(base::New("standard output is not piped"));
    while (true) {
      const ssize_t n = ::read(stdout_.Get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::Fail(SyscallErrorFromErrno("read", errno));
    }
  }

  base::Result<int> Wait() override {
    if (exit_code_) return *exit_code_;
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie: see the destructor.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return base::Fail(SyscallErrorFromErrno("waitid", errno));
    }
    int code = info.si_status;
    if (info.si_code != CLD_EXITED) {
      std::lock_guard lk(mu_);
      code = (killed_ && info.si_status == SIGKILL) ? 1 : 128 + info.si_status;
    }
    if (stderr_) stderr_->Finish();
    exit_code_ = code;
    return code;
  }

  void Kill() override {
    std::lock_guard lk(mu_);
    if (reaped_) return;
    killed_ = true;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case the child moved itself to another group
  }

  std::string Stderr() const override { return stderr_ ? stderr_->Text() : std::string(); }

 private:
  const pid_t pid_;
  UniqueFd stdout_;
  std::unique_ptr<StderrCollector> stderr_;
  std::optional<int> exit_code_;

  std::mutex mu_;  // guards killed_ and reaped_ against Kill from other threads
  bool killed_ = false;
  bool reaped_ = false;

  KillOnContextEnd watch_;  // last: its thread calls Kill, so it ends before the members it uses
};

// posix_spawn's file actions and attributes, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  base::Result<std::unique_ptr<ChildProcess>> Start(const base::Context& ctx, const ProcessSpec& spec) const override {
    if (base::Error e = ctx.Err()) return base::Fail(e);
    if (spec.program.find('\0') != std::string::npos)
      return base::Fail(base::Make<PathError>("start", base::Quote(spec.program), base::New("name holds a NUL byte")));
    auto program = LookPath(spec.program);
    if (!program) return base::Fail(program.error());
    const auto start_error = [&](base::Error cause) {
      return base::Fail(base::Make<PathError>("start", *program, std::move(cause)));
    };
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const std::string& arg : spec.args) {
      if (arg.find('\0') != std::string::npos) return start_error(base::New("argument holds a NUL byte"));
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_in || !null_out) return start_error(PathErrorFromErrno("open", "/dev/null", errno));
    UniqueFd out_read, out_write, err_read, err_write;
    if (spec.pipe_stdout) {
      auto p = Pipe();
      if (!p) return start_error(p.error());
      std::tie(out_read, out_write) = std::move(*p);
    }
    if (spec.collect_stderr) {
      auto p = Pipe();
      if (!p) return start_error(p.error());
      std::tie(err_read, err_write) = std::move(*p);
    }

    SpawnSetup setup;
    // dup2 clears close-on-exec on the three standard streams; everything else is closed in the
    // child, whoever opened it without O_CLOEXEC.
    ::posix_spawn_file_actions_adddup2(&setup.actions, null_in.Get(), 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out_write ? out_write.Get() : null_out.Get(), 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err_write ? err_write.Get() : null_out.Get(), 2);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // Its own process group; default dispositions and an empty mask, whatever this process ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &all);

    pid_t pid = -1;
    if (int err = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), environ); err != 0)
      return start_error(base::Make<ErrnoError>(err));

    // From here on the object owns the child: on any failure below its destructor kills and reaps it.
    auto child = std::make_unique<PosixChildProcess>(pid, std::move(out_read));
    if (err_read) {
      if (auto st = child->CollectStderr(std::move(err_read), spec.stderr_limit); !st) return start_error(st.error());
    }
    if (auto st = child->Watch(ctx); !st) return start_error(st.error());
    return child;
  }
};

}  // namespace

const ProcessLauncher& DefaultProcessLauncher() {
  static const PosixProcessLauncher launcher;
  return launcher;
}

}  // namespace kelvra::platform

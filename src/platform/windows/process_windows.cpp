// Child processes on a Windows host. Each child runs in a job object of its own, so terminating the
// job ends the child and everything it started (a killed PowerShell takes its children with it). The
// job does not kill on close: a child still running when this process ends (a setup program, an
// uninstaller, a package deployment) runs on to its end. The child inherits exactly its three
// standard handles, nothing else this process has open. Batch files are refused as programs.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/gofmt.h"
#include "platform/child_support.h"
#include "platform/errors.h"
#include "platform/look_path.h"
#include "platform/process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/unique_handle.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

using windows::UniqueHandle;

base::Error LastError(const char* call) { return SyscallErrorFromErrno(call, static_cast<int>(GetLastError())); }

SECURITY_ATTRIBUTES Inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

struct PipeEnds {
  UniqueHandle read, write;  // the write end is inheritable, the read end is not
};

// An anonymous pipe for standard output, read with blocking reads.
base::Result<PipeEnds> AnonymousPipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 64 * 1024)) return base::Fail(LastError("CreatePipe"));
  PipeEnds ends{UniqueHandle(r), UniqueHandle(w)};
  if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return base::Fail(LastError("SetHandleInformation"));
  return ends;
}

// A pipe whose read end allows overlapped reads, so that a reader blocked on it can be woken (anonymous
// pipes cannot). The name is unique to this process and call, and the instance must be the first of
// that name: a pipe someone else created under it makes the start fail instead of being joined.
base::Result<PipeEnds> OverlappedPipe() {
  static std::atomic<std::uint64_t> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\kelvra-stderr-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(serial++);
  UniqueHandle read(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                     64 * 1024, 0, nullptr));
  if (!read) return base::Fail(LastError("CreateNamedPipe"));
  SECURITY_ATTRIBUTES sa = Inheritable();
  UniqueHandle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return base::Fail(LastError("CreateFile"));
  return PipeEnds{std::move(read), std::move(write)};
}

// Reads a child's standard error on a thread of its own, so that a child blocked on a full standard
// error pipe never waits for a reader that is blocked on its standard output. Keeps the last `limit`
// bytes.
class StderrCollector {
 public:
  StderrCollector(UniqueHandle pipe, UniqueHandle read_event, UniqueHandle wake_event, std::size_t limit)
      : pipe_(std::move(pipe)), read_event_(std::move(read_event)), wake_(std::move(wake_event)), tail_(limit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StderrCollector() { Finish(); }
  StderrCollector(const StderrCollector&) = delete;
  StderrCollector& operator=(const StderrCollector&) = delete;

  // Called once the child has ended: everything it wrote is in the pipe by now, so the thread takes
  // what is buffered there and stops, even while a grandchild still holds the pipe open.
  void Finish() {
    if (!thread_.joinable()) return;
    SetEvent(wake_.Get());
    thread_.join();
  }

  std::string Text() const { return tail_.Text(); }

 private:
  // Starts one read and waits for it, or for the wake-up: false once collecting is over.
  bool ReadOnce(bool stop_when_woken) {
    OVERLAPPED ov{};
    ov.hEvent = read_event_.Get();
    DWORD got = 0;
    if (!ReadFile(pipe_.Get(), buf_.data(), static_cast<DWORD>(buf_.size()), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;  // the end of the stream (every writer closed it), or an error that ends collecting
    if (stop_when_woken) {
      const HANDLE events[] = {read_event_.Get(), wake_.Get()};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // A read that completed meanwhile still counts.
        CancelIoEx(pipe_.Get(), &ov);
        if (GetOverlappedResult(pipe_.Get(), &ov, &got, TRUE)) tail_.Append(buf_.data(), got);
        return false;
      }
    }
    if (!GetOverlappedResult(pipe_.Get(), &ov, &got, TRUE)) return false;
    tail_.Append(buf_.data(), got);
    return true;
  }

  void Run() {
    while (ReadOnce(true)) {
    }
    // Woken (or at the end): take what is buffered already, without waiting for more.
    while (true) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_.Get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
      if (!ReadOnce(false)) return;
    }
  }

  UniqueHandle pipe_, read_event_, wake_;
  StreamTail tail_;
  std::vector<char> buf_ = std::vector<char>(64 * 1024);
  std::thread thread_;
};

class Win32ChildProcess final : public ChildProcess {
 public:
  Win32ChildProcess(UniqueHandle process, UniqueHandle job, DWORD pid, UniqueHandle stdout_read)
      : process_(std::move(process)), job_(std::move(job)), pid_(pid), stdout_(std::move(stdout_read)) {}

  ~Win32ChildProcess() override {
    watch_.Stop();
    // Waited for: what the child left running is not ours to end.
    if (!exit_code_) {
      Kill();
      (void)Wait();
    }
    stderr_.reset();
  }

  base::Status CollectStderr(UniqueHandle pipe, std::size_t limit) {
    UniqueHandle read_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!read_event || !wake) return base::Fail(LastError("CreateEvent"));
    try {
      stderr_ = std::make_unique<StderrCollector>(std::move(pipe), std::move(read_event), std::move(wake), limit);
    } catch (const std::system_error& e) {
      return base::Fail(base::Wrap("start thread", base::New(e.what())));
    }
    return {};
  }

  // Kills the tree when `ctx` ends before this object does.
  base::Status Watch(const base::Context& ctx) { return watch_.Start(ctx, [this] { Kill(); }); }

  std::uint32_t Pid() const override { return pid_; }

  base::Result<std::size_t> ReadStdout(std::span<char> buffer) override {
    if (!stdout_) return base::Fail(base::New("standard output is not piped"));
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1 << 20));
    if (ReadFile(stdout_.Get(), buffer.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
    // Every writer has closed the pipe: the end of the stream.
    if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return base::Fail(LastError("ReadFile"));
  }

  base::Result<int> Wait() override {
    if (exit_code_) return *exit_code_;
    if (WaitForSingleObject(process_.Get(), INFINITE) != WAIT_OBJECT_0)
      return base::Fail(LastError("WaitForSingleObject"));
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.Get(), &code)) return base::Fail(LastError("GetExitCodeProcess"));
    if (stderr_) stderr_->Finish();
    exit_code_ = static_cast<int>(code);
    return *exit_code_;
  }

  // The job handle lives as long as this object, so any thread may use it.
  void Kill() override { TerminateJobObject(job_.Get(), 1); }

  std::string Stderr() const override { return stderr_ ? stderr_->Text() : std::string(); }

 private:
  UniqueHandle process_, job_;
  const DWORD pid_;
  UniqueHandle stdout_;
  std::unique_ptr<StderrCollector> stderr_;
  std::optional<int> exit_code_;

  KillOnContextEnd watch_;  // last: its thread calls Kill, so it ends before the handles go
};

// The attribute list that limits what the child inherits to `handles`, deleted on every way out.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());  // no duplicates allowed
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = LastError("InitializeProcThreadAttributeList");
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      error_ = LastError("UpdateProcThreadAttribute");
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  const base::Error& Error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list
  std::vector<std::max_align_t> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  base::Error error_;
};

// A job that groups the child with everything it starts, for ending them together. It has no
// kill-on-close limit: closing it (this process ending) leaves its processes running.
base::Result<UniqueHandle> NewJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return base::Fail(LastError("CreateJobObject"));
  return job;
}

// Whether Windows would run the file as a batch file through the command interpreter: its name ends
// in .bat or .cmd, in any case, once the trailing dots and spaces that Windows strips from a name are
// removed.
bool IsBatchFile(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/:");
  std::wstring_view name = separator == std::wstring_view::npos ? path : path.substr(separator + 1);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  if (name.size() < 4) return false;
  std::wstring ext(name.substr(name.size() - 4));
  for (wchar_t& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return ext == L".bat" || ext == L".cmd";
}

class Win32ProcessLauncher final : public ProcessLauncher {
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
    // The command interpreter reads a batch file's command line by rules of its own (& | ^ % and
    // quotes), so arguments quoted for ordinary programs could run commands of their own.
    if (IsBatchFile(ToWide(*program)))
      return start_error(base::New("batch files (.bat, .cmd) are not run as programs"));
    std::vector<std::wstring> args;
    for (const std::string& arg : spec.args) {
      if (arg.find('\0') != std::string::npos) return start_error(base::New("argument holds a NUL byte"));
      args.push_back(ToWide(arg));
    }
    // The full path as the application name: the system then searches nowhere, not even the
    // folder of this program.
    const std::wstring application = ToWide(*program);
    std::wstring command_line = windows::BuildCommandLine(ToWide(spec.program), args);

    SECURITY_ATTRIBUTES sa = Inheritable();
    UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return start_error(PathErrorFromErrno("open", "NUL", static_cast<int>(GetLastError())));
    PipeEnds out, err;
    if (spec.pipe_stdout) {
      auto p = AnonymousPipe();
      if (!p) return start_error(p.error());
      out = std::move(*p);
    }
    if (spec.collect_stderr) {
      auto p = OverlappedPipe();
      if (!p) return start_error(p.error());
      err = std::move(*p);
    }
    auto job = NewJob();
    if (!job) return start_error(job.error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = spec.hide_window ? SW_HIDE : SW_SHOWNORMAL;
    si.StartupInfo.hStdInput = null_device.Get();
    si.StartupInfo.hStdOutput = out.write ? out.write.Get() : null_device.Get();
    si.StartupInfo.hStdError = err.write ? err.write.Get() : null_device.Get();
    InheritOnly inherit({si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError});
    if (inherit.Error()) return start_error(inherit.Error());
    si.lpAttributeList = inherit.List();

    // Suspended until it is in the job, so nothing it starts can escape the job.
    DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (spec.hide_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &si.StartupInfo, &pi))
      return start_error(base::Make<ErrnoError>(static_cast<int>(GetLastError())));
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    if (!AssignProcessToJobObject(job->Get(), process.Get())) {
      base::Error e = LastError("AssignProcessToJobObject");
      TerminateProcess(process.Get(), 1);
      return start_error(std::move(e));
    }
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
      base::Error e = LastError("ResumeThread");
      TerminateJobObject(job->Get(), 1);
      return start_error(std::move(e));
    }
    // The child has its own copies of the ends it writes; ours would keep the streams from ending.
    out.write.Reset();
    err.write.Reset();

    // From here on the object owns the child: on any failure below its destructor kills it.
    auto child = std::make_unique<Win32ChildProcess>(std::move(process), std::move(*job), pi.dwProcessId,
                                                     std::move(out.read));
    if (err.read) {
      if (auto st = child->CollectStderr(std::move(err.read), spec.stderr_limit); !st) return start_error(st.error());
    }
    if (auto st = child->Watch(ctx); !st) return start_error(st.error());
    return child;
  }
};

}  // namespace

const ProcessLauncher& DefaultProcessLauncher() {
  static const Win32ProcessLauncher launcher;
  return launcher;
}

}  // namespace kelvra::platform

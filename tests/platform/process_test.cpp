// What the process launcher promises, held against the host's own: fork/exec with process groups on
// Linux, CreateProcessW with job objects on Windows. The children are named in process_test_child.h
// and made the host's way.
#include "platform/process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/utf16.h"
#include "platform/windows/command_line.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "platform/errors.h"
#include "platform/look_path.h"
#include "platform/process_table.h"
#include "platform/process_test_child.h"
#include "platform/process_test_support.h"
#include "support/fake_clock.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::KillAfter;
using testing::ReadAll;
using testing::ReadLine;

// The time each KillAfter guard gives a child before killing it, so that a hung child fails its
// test instead of blocking the whole run.
constexpr auto kLimit = 30s;

// Starts through the default launcher; a failed start is recorded as a test failure and yields
// nullptr, which is why every caller follows with ASSERT_NE before touching the child.
std::unique_ptr<ChildProcess> Start(const base::Context& ctx, const ProcessSpec& spec) {
  auto child = DefaultProcessLauncher().Start(ctx, spec);
  if (!child) {
    ADD_FAILURE() << "start: " << child.error().message();
    return nullptr;
  }
  return std::move(*child);
}

// A failed wait is recorded and read as -1, an exit code no case here expects, so the caller's
// comparison fails as well.
int WaitFor(ChildProcess& child) {
  auto code = child.Wait();
  EXPECT_THAT(code, IsOk());
  return code.value_or(-1);
}

// True when the process ends within the limit; opened before it is expected to end.
bool EndsWithin(OpenedProcess& process, std::chrono::milliseconds limit) {
  // Wait(limit) yields whether the process ended in time; an error is recorded and counts as not
  // ended.
  auto ended = process.Wait(limit);
  EXPECT_THAT(ended, IsOk());
  return ended.value_or(false);
}

// The processes whose pids the child prints, one a line, opened as they are read.
std::vector<std::unique_ptr<OpenedProcess>> OpenPrintedPids(ChildProcess& child, int count) {
  std::vector<std::unique_ptr<OpenedProcess>> opened;
  // Stops early at an empty line, which ReadLine gives at the end of the stream, so the result can
  // hold fewer than count processes and every caller checks its size.
  for (int i = 0; i < count; ++i) {
    const std::string line = ReadLine(child);
    if (line.empty()) break;
    // Each pid is opened as soon as its line is read, while the process that printed it is still
    // in its sleep.
    auto process = DefaultProcessTable().Open(static_cast<std::uint32_t>(std::stoul(line)));
    if (!process) {
      ADD_FAILURE() << "open " << line << ": " << process.error().message();
      break;
    }
    opened.push_back(std::move(*process));
  }
  return opened;
}

// Used at the end of a test so that processes it left sleeping are terminated and waited for, up
// to 10s each, instead of outliving it.
void EndAll(std::vector<std::unique_ptr<OpenedProcess>>& processes) {
  for (auto& p : processes) {
    EXPECT_TRUE(p->Terminate().has_value());
    EXPECT_TRUE(EndsWithin(*p, 10s));
  }
}

// One row of the table below: the spec to run and the exact standard output, standard error and
// exit code it must give.
struct OutputCase {
  std::string name;
  ProcessSpec spec;
  std::string out, err;
  int code;
};

TEST(ProcessTest, OutputErrorsAndExitCodes) {
  // The "args" child brackets each argument, so an empty one shows as [] and text the shell or
  // Windows would expand, such as $HOME or %PATH%, must arrive unchanged; in the POSIX-only row
  // the shell sends itself SIGTERM and the launcher reports a death by signal as 128 plus its
  // number, 143 on Linux.
  const OutputCase cases[] = {
      {"exit code with output", Child("exit", {"3", "one\r\ntwo\n", ""}), "one\r\ntwo\n", "", 3},
      {"stderr with exit 0", Child("exit", {"0", "out", "err"}), "out", "err", 0},
      {"arguments verbatim", Child("args", {"a b", "", "%PATH%", "$HOME", "\"q\"", "\xC3\xBC", "x\\", "&|"}),
       "[a b][][%PATH%][$HOME][\"q\"][\xC3\xBC][x\\][&|]", "", 0},
      {"stdin is empty", Child("stdin"), "eof", "", 0},
#ifndef _WIN32
      {"killed by another signal", testing::Shell("kill -TERM $$", {}), "", "", 128 + SIGTERM},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = Start(base::Context::Background(), c.spec);
    ASSERT_NE(child, nullptr);
    KillAfter guard(*child, kLimit);
    // Standard output is read to its end before Wait, so the child never sits blocked on a full
    // pipe that nobody drains.
    EXPECT_EQ(ReadAll(*child), c.out);
    EXPECT_EQ(WaitFor(*child), c.code);
    // A second Wait must give the same code as the first.
    EXPECT_EQ(WaitFor(*child), c.code) << "waiting again";
    EXPECT_EQ(child->Stderr(), c.err);
    // False means the child ended by itself, not because the guard killed it.
    EXPECT_FALSE(guard.Stop());
  }
}

TEST(ProcessTest, EnvironmentIsInherited) {
  // The spec sets no environment, so the child can only see this value by inheriting it from this
  // process.
  kelvra::testing::ScopedEnv env("KELVRA_PROCESS_TEST", "inherited value");
  auto child = Start(base::Context::Background(), Child("env", {"KELVRA_PROCESS_TEST"}));
  ASSERT_NE(child, nullptr);
  KillAfter guard(*child, kLimit);
  EXPECT_EQ(ReadAll(*child), "inherited value");
  EXPECT_EQ(WaitFor(*child), 0);
}

TEST(ProcessTest, StderrKeepsItsLastBytes) {
  // 200000 digits go to standard error, while the limit keeps only the last 1000 bytes.
  ProcessSpec spec = Child("stderr-bytes", {"200000"});
  spec.stderr_limit = 1000;
  auto child = Start(base::Context::Background(), spec);
  ASSERT_NE(child, nullptr);
  KillAfter guard(*child, kLimit);
  EXPECT_EQ(ReadAll(*child), "");
  EXPECT_EQ(WaitFor(*child), 0);
  std::string want;
  // Digit i is i % 10, so the kept tail runs from index 199000, digit 0, to 199999, digit 9:
  // "0123456789" a hundred times.
  for (long i = 200000 - 1000; i < 200000; ++i) want += static_cast<char>('0' + i % 10);
  EXPECT_EQ(child->Stderr(), want);
}

TEST(ProcessTest, StderrIsCompleteWhenTheChildEndsThoughAGrandchildHoldsIt) {
  // The grandchild keeps the child's standard streams open after the child ends; Wait and Stderr
  // must still complete with the child's text without waiting for the grandchild.
  auto child = Start(base::Context::Background(), Child("leave-grandchild", {"last words"}));
  ASSERT_NE(child, nullptr);
  KillAfter guard(*child, kLimit);
  auto grandchild = OpenPrintedPids(*child, 1);
  ASSERT_EQ(grandchild.size(), 1u);
  EXPECT_EQ(WaitFor(*child), 0);
  EXPECT_EQ(child->Stderr(), "last words");
  EXPECT_FALSE(guard.Stop());
  // Otherwise the grandchild would sleep on for a minute.
  EndAll(grandchild);
}

// How the tree is ended, each with a child that started a grandchild and a great-grandchild.
enum class Ending { kKill, kKillFromAnotherThread, kCancel, kDeadline, kDestroyUnwaited };

// Gives each instantiation of the suite below a readable test name.
std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
  switch (info.param) {
    case Ending::kKill: return "Kill";
    case Ending::kKillFromAnotherThread: return "KillFromAnotherThread";
    case Ending::kCancel: return "Cancel";
    case Ending::kDeadline: return "Deadline";
    case Ending::kDestroyUnwaited: return "DestroyUnwaited";
  }
  return "Unknown";
}

class ProcessTreeEnding : public ::testing::TestWithParam<Ending> {};

// "tree 2" starts a level 1, which starts a level 0; every level prints its pid, so three lines
// come back and every level is then sleeping.
TEST_P(ProcessTreeEnding, EndsTheWholeTreeWithExitCodeOne) {
  auto clock = std::make_shared<base::FakeClock>();
  // On a fake clock the one-hour deadline only passes when the test advances the clock, so only
  // the kDeadline case can end the child through it.
  auto [ctx, cancel] = base::Context::Background(clock).WithTimeout(1h);
  auto child = Start(ctx, Child("tree", {"2"}));
  ASSERT_NE(child, nullptr);
  auto tree = OpenPrintedPids(*child, 3);
  ASSERT_EQ(tree.size(), 3u);
  {
    KillAfter guard(*child, kLimit);
    switch (GetParam()) {
      case Ending::kKill:
        child->Kill();
        break;
      case Ending::kKillFromAnotherThread:
        std::thread([&] { child->Kill(); }).join();
        break;
      case Ending::kCancel:
        cancel();
        break;
      case Ending::kDeadline:
        // Waits until something is blocked on the fake clock, so the advance reaches that waiter
        // instead of happening before it starts to wait.
        ASSERT_TRUE(clock->BlockUntilWaiters(1));
        clock->Advance(1h);
        break;
      case Ending::kDestroyUnwaited:
        guard.Stop();  // it must not outlive the child it watches
        // Destroying a child that was never waited for must still end its whole tree.
        child.reset();
        break;
    }
    if (child) {
      // Every way of ending the tree gives the child exit code 1.
      EXPECT_EQ(WaitFor(*child), 1);
      EXPECT_EQ(ReadAll(*child), "") << "the stream ends once every holder has died";
    }
    EXPECT_FALSE(guard.Stop()) << "the ending did not end the child";
  }
  // Each of the three levels must end, which shows that the whole tree was ended and not only the
  // child.
  for (std::size_t i = 0; i < tree.size(); ++i) EXPECT_TRUE(EndsWithin(*tree[i], 10s)) << "level " << i;
  if (child) {
    EXPECT_EQ(WaitFor(*child), 1) << "waiting again gives the same code";
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcessTreeEnding,
                         ::testing::Values(Ending::kKill, Ending::kKillFromAnotherThread, Ending::kCancel,
                                           Ending::kDeadline, Ending::kDestroyUnwaited),
                         EndingName);

// A setup program may start the app it installed and end: what it left running is left alone.
TEST(ProcessTest, WhatAWaitedChildLeftRunningSurvivesIt) {
  // With empty TEXT the child writes nothing to standard error and just leaves its grandchild
  // running.
  auto child = Start(base::Context::Background(), Child("leave-grandchild", {""}));
  ASSERT_NE(child, nullptr);
  auto grandchild = OpenPrintedPids(*child, 1);
  ASSERT_EQ(grandchild.size(), 1u);
  EXPECT_EQ(WaitFor(*child), 0);
  // The child has already been waited for, so dropping its object must leave the grandchild alone.
  child.reset();
  // This one-second wait is expected to run out with the grandchild still alive.
  EXPECT_FALSE(EndsWithin(*grandchild[0], 1s)) << "the grandchild was ended with the child's object";
  EndAll(grandchild);
}

TEST(ProcessTest, AnEndedContextStartsNothing) {
  // Cancelled before Start: nothing may be launched, and the error must be ErrCanceled.
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  auto child = DefaultProcessLauncher().Start(ctx, Child("exit", {"0", "", ""}));
  ASSERT_FALSE(child.has_value());
  EXPECT_THAT(child, IsError(base::ErrCanceled));
}

TEST(ProcessTest, RunAndWaitReportsTheExitStatus) {
  const ProcessSpec ok = Child("exit", {"0", "", ""});
  // Exit code 0 is a success value.
  EXPECT_TRUE(DefaultProcessLauncher().RunAndWait(ok.program, ok.args, ChildWindow::kHidden).has_value());

  const ProcessSpec seven = Child("exit", {"7", "ignored", ""});
  auto failed = DefaultProcessLauncher().RunAndWait(seven.program, seven.args, ChildWindow::kHidden);
  ASSERT_FALSE(failed.has_value());
  // A nonzero exit comes back as an error carrying an ExitCoder with the code; a program that
  // could not start carries none, which is how a caller tells the two cases apart.
  auto* coder = failed.error().as<base::ExitCoder>();
  ASSERT_NE(coder, nullptr);
  EXPECT_EQ(coder->ExitCode(), 7);
  EXPECT_EQ(failed.error().message(), "exit status 7");

  auto missing = DefaultProcessLauncher().RunAndWait("/nonexistent/setup.exe", {"/s"}, ChildWindow::kShown);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().as<base::ExitCoder>(), nullptr);
}

TEST(ProcessTest, StartFailuresAreStartErrors) {
  const ProcessSpec self = Child("exit", {"0", "", ""});
  // PATH now names a single folder that does not exist, so no bare program name can be found.
  kelvra::testing::ScopedEnv path("PATH", "/nonexistent-kelvra-folder");
  auto unfound = DefaultProcessLauncher().Start(base::Context::Background(), {.program = "kelvra-no-such-program"});
  ASSERT_FALSE(unfound.has_value());
  EXPECT_THAT(unfound, IsError(ErrNotFoundInPath));
  EXPECT_EQ(unfound.error().message(), "exec: \"kelvra-no-such-program\": executable file not found in PATH");

  // A 3-byte argument with a NUL in the middle cannot be passed to the child whole, so Start
  // refuses it as a PathError.
  auto nul_arg = DefaultProcessLauncher().Start(base::Context::Background(),
                                                {.program = self.program, .args = {std::string("a\0b", 3)}});
  ASSERT_FALSE(nul_arg.has_value());
  EXPECT_THAT(nul_arg, HasKind<PathError>());

#ifdef _WIN32
  // A folder is not a program: the start fails with Op "start".
  auto not_a_program = DefaultProcessLauncher().Start(base::Context::Background(), {.program = "C:\\windows"});
  ASSERT_FALSE(not_a_program.has_value());
  ASSERT_THAT(not_a_program, HasKind<PathError>());
  EXPECT_EQ(not_a_program.error().as<PathError>()->Op(), "start") << not_a_program.error().message();
#else
  auto missing = DefaultProcessLauncher().Start(base::Context::Background(), {.program = "/nonexistent/tool"});
  ASSERT_FALSE(missing.has_value());
  auto* pe = missing.error().as<PathError>();
  ASSERT_NE(pe, nullptr) << missing.error().message();
  EXPECT_EQ(pe->Op(), "start");
  // The message is "start", the path, then the system's description of the error.
  EXPECT_EQ(missing.error().message(), "start /nonexistent/tool: No such file or directory");
  // Cut at the NUL, the name would start another program.
  auto nul_name = DefaultProcessLauncher().Start(base::Context::Background(),
                                                 {.program = std::string("/bin/sh\0-evil", 13)});
  ASSERT_FALSE(nul_name.has_value());
  // The NUL is shown escaped as \x00 inside quotes, so the whole refused name appears in the
  // message.
  EXPECT_EQ(nul_name.error().message(), "start \"/bin/sh\\x00-evil\": name holds a NUL byte");
#endif
}

TEST(ProcessTest, ReadingAnUnpipedStdoutIsAnError) {
  ProcessSpec spec = Child("exit", {"0", "hidden", ""});
  // Without a pipe, reading standard output fails instead of returning end of stream, while the
  // child still runs to exit 0.
  spec.pipe_stdout = false;
  auto child = Start(base::Context::Background(), spec);
  ASSERT_NE(child, nullptr);
  KillAfter guard(*child, kLimit);
  char buf[8];
  EXPECT_FALSE(child->ReadStdout(buf).has_value());
  EXPECT_EQ(WaitFor(*child), 0);
  EXPECT_EQ(child->Stderr(), "");
}

#ifndef _WIN32
// ---- POSIX only: descriptors, and pipes the child fills at once ----

TEST(ProcessTest, ChildInheritsOnlyItsStandardStreams) {
  // A descriptor this process opened without close-on-exec still stays out of the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // The descriptor stays open while Start runs, which is the moment it could leak into the child.
  ASSERT_GE(leaked, 0);
  // $$ is the shell's own pid, so ls lists the descriptors of the shell and not those of ls
  // itself.
  auto child = Start(base::Context::Background(), testing::Shell("ls /proc/$$/fd", {}));
  ::close(leaked);
  ASSERT_NE(child, nullptr);
  KillAfter guard(*child, kLimit);
  EXPECT_EQ(ReadAll(*child), "0\n1\n2\n");
  EXPECT_EQ(WaitFor(*child), 0);
}

TEST(ProcessTest, FullStderrAndStdoutAtOnceDoNotDeadlock) {
  // 2 MiB to standard error first, while the test reads only standard output: without a reader of its
  // own, standard error fills and the child never reaches standard output.
  ProcessSpec spec = testing::Shell(
      "head -c 2097152 /dev/zero | tr '\\0' e >&2; head -c 2097152 /dev/zero | tr '\\0' o; printf END >&2", {});
  // With 16 bytes kept, the tail is the last 13 'e' bytes followed by "END": 13 + 3 = 16.
  spec.stderr_limit = 16;
  auto child = Start(base::Context::Background(), spec);
  ASSERT_NE(child, nullptr);
  KillAfter guard(*child, kLimit);
  const std::string out = ReadAll(*child);
  EXPECT_EQ(out.size(), 2097152u);
  EXPECT_EQ(out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(WaitFor(*child), 0);
  EXPECT_EQ(child->Stderr(), "eeeeeeeeeeeeeEND");
  EXPECT_FALSE(guard.Stop());
}
#else
// ---- Windows only: command lines, batch files, window requests, and children that outlive us ----

using testing::ChildArgs;
using testing::SelfPath;

TEST(WindowsCommandLineTest, SystemParserGetsEveryArgumentBack) {
  const std::vector<std::wstring> args = {
      L"plain", L"", L"two words", L"tab\there", L"\"quoted\"", L"trailing\\", L"trail space\\", L"a\\\\b",
      L"a\\\"b", L"\\\\server\\share\\", L"C:\\Program Files\\x\\", L"&|<>^%", L"line\nbreak", L"\x00fc\x4e2d",
      L"\\\"", L"\"", L" "};
  // CommandLineToArgvW is the system's own parser, so every argument must survive BuildCommandLine
  // and that parser unchanged, including the program path that contains a space.
  const std::wstring line = windows::BuildCommandLine(L"C:\\Program Files\\prog.exe", args);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // One more than the arguments, since argv[0] is the program.
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1) << FromWide(line).value_or("?");
  EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\prog.exe");
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << "argument " << i << " in " << FromWide(line).value_or("?");
  // CommandLineToArgvW returns a single block that LocalFree releases.
  LocalFree(argv);
}

TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
  // Arguments without spaces or quotes are left as they are; an empty one becomes "".
  EXPECT_EQ(windows::QuoteArgument(L"-EncodedCommand"), L"-EncodedCommand");
  EXPECT_EQ(windows::QuoteArgument(L"a\\b"), L"a\\b");
  EXPECT_EQ(windows::QuoteArgument(L""), L"\"\"");
  EXPECT_EQ(windows::QuoteArgument(L"a b\\"), L"\"a b\\\\\"");
  EXPECT_EQ(windows::QuoteArgument(L"say \"hi\""), L"\"say \\\"hi\\\"\"");
}

// A batch file runs through the command interpreter, which reads its command line by rules of its
// own; the launcher refuses one by every spelling Windows would still run as a batch file.
TEST(WindowsProcessTest, BatchFilesAreRefusedAsPrograms) {
  kelvra::testing::TempDir dir("batch");
  const std::filesystem::path marker = dir / "ran.txt";
  for (const char* name : {"setup.bat", "uninstall.cmd"})
    std::ofstream(dir / name) << "@echo ran> \"" << marker.string() << "\"\r\n";
  // Changes of case and trailing dots or spaces, which Windows strips from file names, still name
  // the same batch file.
  for (const char* spelling : {"setup.bat", "SETUP.BAT", "uninstall.Cmd", "setup.bat.", "setup.bat ", "uninstall.cmd. ."}) {
    SCOPED_TRACE(spelling);
    const std::string program = (dir / spelling).string();
    auto started = DefaultProcessLauncher().Start(base::Context::Background(), {.program = program});
    ASSERT_FALSE(started.has_value());
    ASSERT_THAT(started, HasKind<PathError>());
    EXPECT_EQ(started.error().as<PathError>()->Op(), "start");
    EXPECT_NE(started.error().message().find("batch files (.bat, .cmd) are not run as programs"), std::string::npos)
        << started.error().message();
    // RunAndWait must refuse the batch file as well, and the missing marker shows it never ran.
    auto ran = DefaultProcessLauncher().RunAndWait(program, {"/s"}, ChildWindow::kShown);
    ASSERT_FALSE(ran.has_value());
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // A program whose name merely contains the letters still runs.
  EXPECT_TRUE(DefaultProcessLauncher().RunAndWait(SelfPath(), ChildArgs("exit", {"0", "", ""}), ChildWindow::kHidden));
}

// What the child finds in its start-up information: a setup program is asked to show its window
// normally, anything hidden is asked for SW_HIDE.
TEST(WindowsProcessTest, RunAndWaitAsksForTheWindowAsGiven) {
  kelvra::testing::TempDir dir("startup-info");
  const std::filesystem::path report = dir / "startup.txt";
  struct Case {
    ChildWindow window;
    int show;
  };
  // kShown must reach the child as SW_SHOWNORMAL and kHidden as SW_HIDE.
  for (const Case& c : {Case{ChildWindow::kShown, SW_SHOWNORMAL}, Case{ChildWindow::kHidden, SW_HIDE}}) {
    SCOPED_TRACE(c.show);
    ASSERT_TRUE(DefaultProcessLauncher().RunAndWait(SelfPath(), ChildArgs("startup-info", {report.string()}), c.window));
    // The "startup-info" child writes its start-up flags and window request as two numbers into
    // the report file.
    std::istringstream fields(kelvra::testing::ReadFileText(report));
    unsigned long flags = 0;
    int show = -1;
    fields >> flags >> show;
    // The window request counts only when this flag is set.
    EXPECT_NE(flags & STARTF_USESHOWWINDOW, 0u);
    EXPECT_EQ(show, c.show);
  }
}

// The installer ends (its window closed) while it waits for a setup program: the setup program runs
// on to its end. Here a child starts a grandchild through the launcher and ends at once; the
// grandchild still creates its file afterwards.
TEST(WindowsProcessTest, AChildRunsOnWhenTheProcessThatStartedItEnds) {
  kelvra::testing::TempDir dir("outlive");
  const std::filesystem::path marker = dir / "finished.txt";
  // "start-and-exit" starts a grandchild through the launcher and exits; the grandchild waits for
  // 1500 before it writes the marker.
  std::wstring line = testing::SelfCommandLine(ChildArgs("start-and-exit", {"1500", marker.string()}));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Started directly with CreateProcessW rather than through the launcher; the command line buffer
  // is passed writable through line.data(), as CreateProcessW requires.
  ASSERT_TRUE(CreateProcessW(ToWide(SelfPath()).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30'000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(code, 0u);
  // The marker is still absent just after the child exits, so the grandchild was still running
  // when its starter ended.
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the grandchild was to wait first";
  EXPECT_TRUE(kelvra::testing::Eventually([&] { return std::filesystem::exists(marker); }, 30s))
      << "the grandchild ended with the process that started it";
}
#endif

}  // namespace
}  // namespace kelvra::platform

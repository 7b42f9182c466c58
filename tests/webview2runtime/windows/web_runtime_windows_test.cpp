// The Windows host's web-runtime parts against the real system (Wine on the development machine): the
// shell's run-and-wait, the installed runtime found from its registry records (with a
// stand-in engine library installed where they say), the private folder, and the whole check with a
// real download and a real elevated run of a stand-in bootstrapper.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <optional>

#include "platform/host_default.h"
#include "platform/private_folder.h"
#include "platform/windows/private_folder_windows.h"
#include "platform/utf16.h"
#include "platform/windows/program_path.h"
#include "platform/windows/web_runtime_windows.h"
#include "support/fake_host.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "tracking/recording_emitter.h"
#include "webview2runtime/bootstrapper_server.h"
#include "webview2runtime/fakes.h"
#include "webview2runtime/system_calls.h"
#include "webview2runtime/windows/stand_in_install.h"
#include "windows_utils/webview2utils.h"

using kelvra::testing::IsOk;

namespace kelvra::platform::windows {
namespace {

namespace fs = std::filesystem;
using kelvra::testing::ScopedEnv;
using kelvra::testing::TempDir;

// The folder of the running test program; the stand-ins are built beside it.
fs::path TestFolder() { return fs::path(kelvra::platform::windows::ProgramPath()).parent_path(); }
fs::path StandIn() { return TestFolder() / "bootstrapper_stand_in.exe"; }

using kelvra::testing::ReadFileText;
using kelvra::testing::TextLines;

std::string Utf8(const fs::path& path) { return *FromWide(path.wstring()); }

// Opens the file for writing with every kind of sharing; the Win32 error, or 0 when it opened.
DWORD OpenForWriting(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

class ShellExecutorTest : public ::testing::Test {
 protected:
  TempDir dir_{"shell-execute"};
  ScopedEnv report_{"KELVRA_STAND_IN_REPORT", (dir_ / "report.txt").string().c_str()};
};

TEST_F(ShellExecutorTest, RunsTheProgramWithEachVerbAndWaitsForItsEnd) {
  for (const char* verb : {"runas", "open", ""}) {
    SCOPED_TRACE(verb);
    fs::remove(dir_ / "report.txt");
    auto ran = webview2runtime::ShellExecuteAndWait(DefaultShellExecutor(), 0, verb, Utf8(StandIn()),
                                                    "first \"second arg\"", dir_.str(), kSwShowNormal);
    ASSERT_THAT(ran, IsOk());
    // Written by the program just before it ended: it has ended by now.
    const auto lines = TextLines(ReadFileText(dir_ / "report.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first \"second arg\""), std::string::npos) << lines[0];
    EXPECT_TRUE(fs::equivalent(lines[1], dir_.path())) << lines[1];
  }
}

TEST_F(ShellExecutorTest, SetsTheInstanceResultWhetherTheCallSucceedsOrFails) {
  ShellExecuteInfo info{.size = 112,
                        .mask = kSeeMaskNoCloseProcess,
                        .verb = L"runas",
                        .file = StandIn().wstring(),
                        .show = kSwShowNormal};
  const auto outcome = DefaultShellExecutor().ExecuteAndWait(info);
  EXPECT_EQ(outcome.wait, ShellWait::kEnded);
  EXPECT_GT(info.instApp, 32);

  ShellExecuteInfo missing{.size = 112,
                           .mask = kSeeMaskNoCloseProcess,
                           .verb = L"runas",
                           .file = (dir_ / "missing.exe").wstring(),
                           .show = kSwShowNormal};
  const auto failed = DefaultShellExecutor().ExecuteAndWait(missing);
  EXPECT_EQ(failed.wait, ShellWait::kNotStarted);
  EXPECT_NE(failed.callError, 0);  // what GetLastError said; Wine and Windows differ in which code
  EXPECT_EQ(missing.instApp, 2);
  EXPECT_EQ(outcome.callError, 0);
}

// A call that fails is an error, with the instance result's text where the table names it.
TEST_F(ShellExecutorTest, AFailedCallIsAnError) {
  std::ofstream(dir_ / "data.kelvra-no-association") << "not a program";
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "missing.exe", "The specified file was not found"},
      {dir_ / "no-such-folder" / "setup.exe", "The specified file was not found"},
      {dir_ / "data.kelvra-no-association", "There is no application associated with the given file name extension"},
  };
  for (const auto& [file, want] : cases) {
    SCOPED_TRACE(file.string());
    auto ran = webview2runtime::ShellExecuteAndWait(DefaultShellExecutor(), 0, "runas", Utf8(file), "", "",
                                                    kSwShowNormal);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), want);
  }
}

using kelvra::testing::StandInRuntimeInstall;
using Scope = StandInRuntimeInstall::Scope;
using Files = StandInRuntimeInstall::Files;

// The version the check asks for is that of the runtime the window will start: the first record, per
// machine then per user, whose engine library is there.
TEST(InstalledRuntimeTest, TheVersionIsTheFirstRecordWithItsEngine) {
  const WebRuntimeQuery& runtime = *DefaultWebRuntimeHost().runtime;
  struct Record {
    const wchar_t* version = nullptr;  // null: no record
    Files files = Files::kPresent;
  };
  struct Case {
    const char* name;
    Record machine, user;
    std::string want;
  };
  const Case cases[] = {
      {"none", {}, {}, ""},
      {"per user", {}, {L"119.0.2151.44"}, "119.0.2151.44"},
      {"per machine first", {L"121.0.2277.83"}, {L"119.0.2151.44"}, "121.0.2277.83"},
      {"machine's folder gone", {L"121.0.2277.83", Files::kMissing}, {L"119.0.2151.44"}, "119.0.2151.44"},
      {"only a folder that is gone", {}, {L"119.0.2151.44", Files::kMissing}, ""},
      {"uninstalled", {L"0.0.0.0"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root("runtimes");  // no files left from another case
    std::optional<StandInRuntimeInstall> machine, user;
    if (c.machine.version) machine.emplace(root / "machine", Scope::kMachine, c.machine.version, c.machine.files);
    if (c.user.version) user.emplace(root / "user", Scope::kUser, c.user.version, c.user.files);
    auto got = runtime.AvailableBrowserVersion();
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(runtime.CompareBrowserVersions("89.0.774.77", "90.0.818.66"), -1);
  EXPECT_EQ(runtime.CompareBrowserVersions("120.0.2210.91", "90.0.818.66"), 1);
}

// The current user's security identifier, from the process token.
std::string TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  char buffer[256];
  DWORD size = 0;
  std::string out;
  LPWSTR text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    out = *FromWide(text);
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

// Wine keeps no access lists of its own on files, so the list is checked as the folder is created
// with it, parsed by the system.
TEST(PrivateFolderTest, OnlyTheUserMayWriteAndNothingIsInheritedFromTheParent) {
  auto sddl = PrivateFolderSecurity();
  ASSERT_THAT(sddl, IsOk());
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);

  const std::string user = TokenUserSid();
  ASSERT_FALSE(user.empty());
  const DWORD writing = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES |
                        FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD;
  std::map<std::string, ACCESS_MASK> allowed;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allow->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allow->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&allow->SidStart, &text));
    allowed[*FromWide(text)] = allow->Mask;
    LocalFree(text);
  }
  LocalFree(sd);
  ASSERT_EQ(allowed.size(), 3u);
  EXPECT_EQ(allowed[user], static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  for (const char* reader : {"S-1-5-18", "S-1-5-32-544"}) {  // the system, the local administrators
    ASSERT_TRUE(allowed.contains(reader)) << reader;
    EXPECT_EQ(allowed[reader] & writing, 0u) << reader;
    EXPECT_NE(allowed[reader] & GENERIC_READ, 0u) << reader;
  }

  TempDir dir("private");
  auto folder = CreatePrivateFolder(dir.str(), "run-");
  ASSERT_THAT(folder, IsOk());
  EXPECT_TRUE(fs::path(ToWide(*folder)).filename().string().starts_with("run-"));
  EXPECT_EQ(fs::path(ToWide(*folder)).parent_path(), dir.path());
  // A second folder is a new one; an empty one can be removed.
  auto other = CreatePrivateFolder(dir.str(), "run-");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *folder);
  EXPECT_TRUE(RemoveEmptyFolder(*folder));
  EXPECT_FALSE(fs::exists(ToWide(*folder)));
  std::ofstream(fs::path(ToWide(*other)) / "kept.txt") << "x";
  EXPECT_FALSE(RemoveEmptyFolder(*other));
}

class BootstrapOnWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    program_ = ReadFileText(StandIn());
    ASSERT_FALSE(program_.empty());
    server_.Serve(200, program_);
    host_.env["LOCALAPPDATA"] = local_.str();
    signatures_.signers = {{program_, "Microsoft Corporation"}};
  }

  webview2runtime::Installer MakeInstaller() {
    return webview2runtime::Installer({.host = &host_,
                                       .http = NewHttpClient(),
                                       .shell = &DefaultShellExecutor(),
                                       .signatures = &signatures_,
                                       .url = server_.LinkUrl()});
  }

  webview2runtime::testing::BootstrapperServer server_;
  std::string program_;
  TempDir local_{"bootstrap-local"};
  TempDir reports_{"bootstrap-report"};
  ScopedEnv report_{"KELVRA_STAND_IN_REPORT", (reports_ / "report.txt").string().c_str()};
  kelvra::testing::FakeHost host_;
  webview2runtime::testing::FakeSignatures signatures_;
};

TEST_F(BootstrapOnWindowsTest, TheFileCannotBeChangedFromItsCheckUntilItIsReleased) {
  DWORD during_check = 0;
  signatures_.during = [&](const ReadOnlyFile& file) { during_check = OpenForWriting(ToWide(file.Path())); };
  auto bootstrapper = MakeInstaller().downloadBootstrapper();
  ASSERT_THAT(bootstrapper, IsOk());
  EXPECT_EQ(during_check, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const fs::path path = ToWide(bootstrapper->path);
  EXPECT_EQ(OpenForWriting(path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  bootstrapper->file.reset();
  EXPECT_EQ(OpenForWriting(path), 0u);
}

// No usable runtime on the machine: nothing recorded, a record whose folder is gone, or one older than
// the minimum. The check downloads the bootstrapper, runs it elevated from its own folder, waits for it
// and deletes it. A recent runtime needs none of that.
TEST_F(BootstrapOnWindowsTest, WithoutAUsableRuntimeTheDownloadedBootstrapperRunsElevatedAndIsDeleted) {
  struct Case {
    const char* name;
    const wchar_t* version;  // null: no record
    Files files;
    bool installs;
  };
  const Case cases[] = {
      {"no record", nullptr, Files::kPresent, true},
      {"folder gone", L"120.0.2210.91", Files::kMissing, true},
      {"too old", L"89.0.774.77", Files::kPresent, true},
      {"recent", L"120.0.2210.91", Files::kPresent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runtimes("runtimes");
    std::optional<StandInRuntimeInstall> record;
    if (c.version) record.emplace(runtimes / "user", Scope::kUser, c.version, c.files);
    fs::remove(reports_ / "report.txt");
    auto emitter = std::make_shared<tracking::RecordingEmitter>();
    auto tracker = tracking::Tracker::New(emitter, {});
    const auto installer = MakeInstaller();
    webview2runtime::testing::FakeDialogs dialogs;
    auto checked = windows_utils::EnsureWebview2IsInstalled(
        tracker, {.runtime = DefaultWebRuntimeHost().runtime, .installer = &installer, .dialogs = &dialogs});
    ASSERT_THAT(checked, IsOk());
    EXPECT_TRUE(dialogs.shown.empty());
    auto events = emitter->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, (nlohmann::json{{"was_installed", c.installs}, {"was_error", false}}));
    if (!c.installs) {
      EXPECT_FALSE(fs::exists(reports_ / "report.txt"));
      continue;
    }
    // It ran from its own folder inside the download folder, in LOCALAPPDATA, and was waited for.
    const auto lines = TextLines(ReadFileText(reports_ / "report.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("MicrosoftEdgeWebview2Setup.exe"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Webview2RuntimeInstaller\\run-"), std::string::npos) << lines[0];
    EXPECT_TRUE(fs::equivalent(lines[1], local_.path())) << lines[1];
    EXPECT_TRUE(fs::is_empty(local_ / "Webview2RuntimeInstaller"));
  }
}

}  // namespace
}  // namespace kelvra::platform::windows

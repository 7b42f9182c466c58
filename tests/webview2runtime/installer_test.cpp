// The bootstrapper's download folder, download, signature check, elevated run and clean-up, with a
// loopback server for the download link and stand-ins for the shell and the signature check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "support/captured_log.h"
#include "support/fake_host.h"
#include "support/file_text.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "webview2runtime/bootstrapper_server.h"
#include "webview2runtime/fakes.h"
#include "webview2runtime/webview2runtime.h"

using kelvra::testing::IsOk;

namespace kelvra::webview2runtime {
namespace {

namespace fs = std::filesystem;
using testing::BootstrapperServer;
using testing::FakeShell;
using testing::FakeSignatures;

constexpr const char* kSignedBody = "MZ bootstrapper signed by Microsoft";
constexpr const char* kOtherSignerBody = "MZ bootstrapper signed by someone else";

using kelvra::testing::ReadFileText;

// The folders inside `dir`.
std::vector<fs::path> Folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_directory()) out.push_back(entry.path());
  return out;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.Serve(200, kSignedBody);
    host_.env["LOCALAPPDATA"] = local_.str();
    signatures_.signers = {{kSignedBody, "Microsoft Corporation"}, {kOtherSignerBody, "Contoso Ltd"}};
  }

  Installer MakeInstaller() {
    return Installer(Machine{.host = &host_,
                             .http = platform::NewHttpClient(),
                             .shell = &shell_,
                             .signatures = &signatures_,
                             .url = server_.LinkUrl()});
  }

  fs::path DownloadFolder() const { return local_.path() / "Webview2RuntimeInstaller"; }

  BootstrapperServer server_;
  kelvra::testing::TempDir local_{"webview2-local"};
  kelvra::testing::FakeHost host_;
  FakeShell shell_;
  FakeSignatures signatures_;
};

TEST_F(InstallerTest, SafeTempDirIsInLocalAppDataElseAppDataElseTheCurrentFolder) {
  kelvra::testing::TempDir roaming("webview2-roaming");
  struct Case {
    std::string local, roaming;
    std::string want;
  };
  const Case cases[] = {
      {local_.str(), roaming.str(), (local_.path() / "Webview2RuntimeInstaller").string()},
      {"", roaming.str(), (roaming.path() / "Webview2RuntimeInstaller").string()},
      {"", "", "."},
  };
  for (const auto& c : cases) {
    host_.env["LOCALAPPDATA"] = c.local;
    host_.env["APPDATA"] = c.roaming;
    kelvra::testing::CapturedLog log;
    EXPECT_EQ(MakeInstaller().safeTempDir(), c.want);
    EXPECT_TRUE(fs::is_directory(c.want)) << c.want;
    EXPECT_TRUE(log.Contains("Safe temp dir: " + c.want)) << log.RecordWith("Safe temp dir");
  }
}

TEST_F(InstallerTest, SafeTempDirThatCannotBeCreatedShowsWhenTheFileIsCreated) {
  // A file where the folder's parent should be.
  std::ofstream(local_.path() / "blocked") << "x";
  host_.env["LOCALAPPDATA"] = (local_.path() / "blocked").string();
  auto installer = MakeInstaller();
  EXPECT_EQ(installer.safeTempDir(), (local_.path() / "blocked" / "Webview2RuntimeInstaller").string());
  auto downloaded = installer.downloadBootstrapper();
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().message().find("Webview2RuntimeInstaller"), std::string::npos)
      << downloaded.error().message();
  EXPECT_EQ(server_.Requests(), 0);
}

TEST_F(InstallerTest, DownloadFollowsTheRedirectIntoAFreshPrivateFolderAndKeepsTheFileOpen) {
  auto installer = MakeInstaller();
  auto first = installer.downloadBootstrapper();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(server_.Requests(), 2);  // the link, then the file it redirects to
  const fs::path folder = first->folder;
  EXPECT_EQ(folder.parent_path(), DownloadFolder());
  EXPECT_TRUE(folder.filename().string().starts_with("run-")) << folder;
  EXPECT_EQ(fs::path(first->path), folder / "MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(ReadFileText(first->path), kSignedBody);
  ASSERT_TRUE(first->file.has_value());
  EXPECT_EQ(first->file->Path(), first->path);
  EXPECT_EQ(signatures_.checked, std::vector<std::string>{kSignedBody});
#ifndef _WIN32
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  // Another download gets a folder of its own.
  first->file.reset();
  auto second = installer.downloadBootstrapper();
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(second->folder, first->folder);
}

TEST_F(InstallerTest, AFileThatFailsTheSignatureCheckIsDeletedWithItsFolderAndNeverRun) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"unsigned", 200, "MZ unsigned program", "no valid signature: No signature was present in the subject."},
      {"another signer", 200, kOtherSignerBody, "signed by \"Contoso Ltd\", not by Microsoft Corporation"},
      // A failed request's page is saved like any reply, and fails the check.
      {"error page", 404, "<html>Not Found</html>", "no valid signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(c.status, c.body);
    signatures_.checked.clear();
    auto installer = MakeInstaller();
    auto downloaded = installer.downloadBootstrapper();
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().message().find(c.want), std::string::npos) << downloaded.error().message();
    EXPECT_EQ(signatures_.checked, std::vector<std::string>{c.body});
    EXPECT_TRUE(Folders(DownloadFolder()).empty());
    auto installed = installer.InstallUsingBootstrapper();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), downloaded.error().message());
    EXPECT_TRUE(shell_.calls.empty());
    EXPECT_TRUE(Folders(DownloadFolder()).empty());
  }
}

TEST_F(InstallerTest, ADownloadThatFailsLeavesNothingBehind) {
  auto closed = Installer(Machine{.host = &host_,
                                  .http = platform::NewHttpClient(),
                                  .shell = &shell_,
                                  .signatures = &signatures_,
                                  .url = "https://127.0.0.1:1/fwlink/p/?LinkId=2124703"});
  auto downloaded = closed.downloadBootstrapper();
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().message().find("127.0.0.1:1"), std::string::npos) << downloaded.error().message();
  EXPECT_TRUE(signatures_.checked.empty());
  EXPECT_TRUE(Folders(DownloadFolder()).empty());
}

TEST_F(InstallerTest, RunsTheCheckedFileElevatedInLocalAppDataThenDeletesIt) {
  std::string seenContent;
  shell_.during = [&](const platform::ShellExecuteInfo& info) {
    ASSERT_TRUE(info.file.has_value());
    seenContent = ReadFileText(fs::path(*info.file));
  };
  kelvra::testing::CapturedLog log;
  auto installed = MakeInstaller().InstallUsingBootstrapper();
  ASSERT_THAT(installed, IsOk());
  ASSERT_EQ(shell_.calls.size(), 1u);
  const auto& info = shell_.calls[0].info;
  EXPECT_EQ(info.verb, std::wstring(L"runas"));
  EXPECT_EQ(info.show, 1);
  EXPECT_EQ(info.owner, 0);
  EXPECT_FALSE(info.parameters.has_value());
  EXPECT_EQ(info.directory, fs::path(local_.str()).wstring());
  ASSERT_TRUE(info.file.has_value());
  EXPECT_EQ(fs::path(*info.file).filename(), "MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(fs::path(*info.file).parent_path().parent_path(), DownloadFolder());
  EXPECT_EQ(seenContent, kSignedBody);
  // The file and its folder are gone; the download folder stays.
  EXPECT_FALSE(fs::exists(fs::path(*info.file)));
  EXPECT_TRUE(Folders(DownloadFolder()).empty());
  EXPECT_TRUE(fs::is_directory(DownloadFolder()));
}

TEST_F(InstallerTest, WithoutLocalAppDataTheFileGoesToAppDataAndRunsWithoutAFolder) {
  kelvra::testing::TempDir roaming("webview2-roaming");
  host_.env["LOCALAPPDATA"] = "";
  host_.env["APPDATA"] = roaming.str();
  auto installed = MakeInstaller().InstallUsingBootstrapper();
  ASSERT_THAT(installed, IsOk());
  const auto& info = shell_.calls.at(0).info;
  EXPECT_FALSE(info.directory.has_value());
  EXPECT_EQ(fs::path(*info.file).parent_path().parent_path(), roaming.path() / "Webview2RuntimeInstaller");
}

TEST_F(InstallerTest, ARefusedElevationIsReportedAndPrintedAndTheFileStaysUntilTheNextDownload) {
  shell_.outcome = {.wait = platform::ShellWait::kNotStarted};
  shell_.instApp = 5;
  auto installer = MakeInstaller();
  ::testing::internal::CaptureStdout();
  auto installed = installer.InstallUsingBootstrapper();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "The operating system denied access to the specified file");
  EXPECT_EQ(printed, "The operating system denied access to the specified file\n");
  const auto kept = fs::path(*shell_.calls.at(0).info.file);
  EXPECT_EQ(ReadFileText(kept), kSignedBody);

  // The next download clears what the failed run left.
  shell_.outcome = {.wait = platform::ShellWait::kEnded};
  shell_.instApp = 42;
  ASSERT_TRUE(installer.InstallUsingBootstrapper());
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(Folders(DownloadFolder()).empty());
}

}  // namespace
}  // namespace kelvra::webview2runtime

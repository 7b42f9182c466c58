// The start-up's web-runtime check through every row of its outcome table: the installed version, the
// comparison, the bootstrapper's download, check and run, the error dialog, and the one outcome event.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/utf16.h"
#include "support/captured_log.h"
#include "support/fake_host.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "tracking/recording_emitter.h"
#include "webview2runtime/bootstrapper_server.h"
#include "webview2runtime/fakes.h"
#include "windows_utils/webview2utils.h"

using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using webview2runtime::testing::BootstrapperServer;
using webview2runtime::testing::FakeDialogs;
using webview2runtime::testing::FakeRuntime;
using webview2runtime::testing::FakeShell;
using webview2runtime::testing::FakeSignatures;

// The fake signature table names this body's signer; any other served body has no valid signature.
constexpr const char* kSignedBody = "MZ bootstrapper signed by Microsoft";

class RuntimeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server serves this body with status 200 until a test serves something else.
    ASSERT_TRUE(server_.Start());
    server_.Serve(200, kSignedBody);
    // Run folders are created under this temporary LOCALAPPDATA, so RunFolders can see what the
    // installer left behind.
    host_.env["LOCALAPPDATA"] = local_.str();
    signatures_.signers = {{kSignedBody, "Microsoft Corporation"}};
    tracker_ = tracking::Tracker::New(emitter_, tracking::Config{.InstallerVersion = "26.48.3023"});
  }

  // Builds a new Installer on every call and keeps it in installer_, because the check receives
  // only a raw pointer to it; an empty url means the local server's link.
  base::Status Check(std::string url = "") {
    installer_ = std::make_unique<webview2runtime::Installer>(webview2runtime::Machine{
        .host = &host_,
        .http = platform::NewHttpClient(),
        .shell = &shell_,
        .signatures = &signatures_,
        .url = url.empty() ? server_.LinkUrl() : url});
    return EnsureWebview2IsInstalled(
        tracker_, {.runtime = &runtime_, .installer = installer_.get(), .dialogs = &dialogs_, .uiLocale = locale_});
  }

  // The one outcome event, as {was_installed, was_error}.
  json Outcome() const {
    auto events = emitter_->Events();
    // Exactly one event is expected, whatever the outcome; with none, null is returned, so any
    // later comparison with an object fails.
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return nullptr;
    EXPECT_EQ(events[0].first, "desktop_installer_webview2_runtime");
    return events[0].second;
  }

  std::vector<fs::path> RunFolders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(local_.path() / "Webview2RuntimeInstaller", ec)) out.push_back(e.path());
    return out;
  }

  BootstrapperServer server_;
  kelvra::testing::TempDir local_{"webview2-check"};
  kelvra::testing::FakeHost host_;
  FakeRuntime runtime_;
  FakeShell shell_;
  FakeSignatures signatures_;
  FakeDialogs dialogs_;
  std::string locale_ = "en-US";
  std::shared_ptr<tracking::RecordingEmitter> emitter_ = std::make_shared<tracking::RecordingEmitter>();
  // Tests that replace emitter_ also rebuild the tracker from it, so Outcome sees only the events
  // of the current case.
  tracking::Tracker tracker_;
  std::unique_ptr<webview2runtime::Installer> installer_;
};

TEST_F(RuntimeCheckTest, ACurrentRuntimeNeedsNothing) {
  runtime_.version = std::string("120.0.2210.91");
  runtime_.comparison = 1;
  kelvra::testing::CapturedLog log;
  ASSERT_TRUE(Check());
  EXPECT_EQ(runtime_.compareCalls,
            (std::vector<std::pair<std::string, std::string>>{{"120.0.2210.91", "90.0.818.66"}}));
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(Outcome(), (json{{"was_installed", false}, {"was_error", false}}));
  // "<nil>" marks a comparison that returned no error.
  EXPECT_TRUE(log.Contains("Found installed version: 120.0.2210.91 -- should I install new? false (<nil>)"))
      << log.RecordWith("Found installed version");
  EXPECT_FALSE(log.Contains("Installing..."));
}

TEST_F(RuntimeCheckTest, TheMinimumVersionItselfIsCurrent) {
  runtime_.version = std::string("90.0.818.66");
  // A comparison result of 0 (equal to the minimum) also counts as current.
  runtime_.comparison = 0;
  ASSERT_TRUE(Check());
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_EQ(Outcome(), (json{{"was_installed", false}, {"was_error", false}}));
}

TEST_F(RuntimeCheckTest, AnOldOrMissingRuntimeIsInstalledWithTheBootstrapper) {
  struct Case {
    const char* name;
    base::Result<std::string> version;
    const char* log;
  };
  // An older version (comparison -1), an empty version and a failed lookup all lead to an install;
  // only the first logs a comparison.
  const Case cases[] = {
      {"old", std::string("89.0.774.77"), "Found installed version: 89.0.774.77 -- should I install new? true (<nil>)"},
      {"none", std::string(), "Found no installed version, need to install"},
      {"no loader", base::Fail(base::New("the WebView2 loader is missing")), "Found no installed version, need to install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_.version = c.version;
    runtime_.comparison = -1;
    // The shell calls are reset for each case, so the size check and the file path below refer to
    // this case's run only.
    shell_.calls.clear();
    emitter_ = std::make_shared<tracking::RecordingEmitter>();
    tracker_ = tracking::Tracker::New(emitter_, tracking::Config{});
    kelvra::testing::CapturedLog log;
    auto checked = Check();
    ASSERT_THAT(checked, IsOk());
    EXPECT_TRUE(log.Contains(c.log)) << ::testing::PrintToString(log.Records());
    EXPECT_TRUE(log.Contains("Installing..."));
    ASSERT_EQ(shell_.calls.size(), 1u);
    // The bootstrapper is run with the "runas" verb.
    EXPECT_EQ(shell_.calls[0].info.verb, std::wstring(L"runas"));
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(Outcome(), (json{{"was_installed", true}, {"was_error", false}}));
    // The bootstrapper that ran is gone.
    EXPECT_FALSE(fs::exists(fs::path(*shell_.calls[0].info.file)));
    EXPECT_TRUE(RunFolders().empty());
  }
}

TEST_F(RuntimeCheckTest, NoNetworkShowsTheNetworkErrorUnderTheLocalisedTitle) {
  runtime_.version = std::string();
  // Nothing listens on port 1 of the loopback address, so the download fails and the error names
  // that address.
  const std::string closed = "https://127.0.0.1:1/fwlink/p/?LinkId=2124703";
  // The dialog's caption follows uiLocale: "Error" for en-US and "Fehler" for de-DE.
  for (auto [locale, caption] : {std::pair{"en-US", L"Error"}, std::pair{"de-DE", L"Fehler"}}) {
    SCOPED_TRACE(locale);
    locale_ = locale;
    dialogs_.shown.clear();
    emitter_ = std::make_shared<tracking::RecordingEmitter>();
    tracker_ = tracking::Tracker::New(emitter_, tracking::Config{});
    auto checked = Check(closed);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find("127.0.0.1:1"), std::string::npos) << checked.error().message();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].caption, caption);
    EXPECT_EQ(dialogs_.shown[0].message, platform::ToWide(checked.error().message()));
    EXPECT_EQ(dialogs_.shown[0].flags, 16u);
    EXPECT_TRUE(shell_.calls.empty());
    // was_installed is true here although nothing got installed; it marks that an install was
    // attempted.
    EXPECT_EQ(Outcome(), (json{{"was_installed", true}, {"was_error", true}}));
  }
}

TEST_F(RuntimeCheckTest, ARefusedElevationShowsTheInstanceResultAndKeepsTheFile) {
  runtime_.version = std::string("89.0.774.77");
  runtime_.comparison = -1;
  // The bootstrapper never starts, and the fake's instance result 5 selects its text from the
  // instance-result table.
  shell_.outcome = {.wait = platform::ShellWait::kNotStarted};
  shell_.instApp = 5;
  ::testing::internal::CaptureStdout();
  auto checked = Check();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "The operating system denied access to the specified file");
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].message, L"The operating system denied access to the specified file");
  EXPECT_EQ(dialogs_.shown[0].caption, L"Error");
  // Unlike a successful run, a bootstrapper that did not start is left on disk.
  EXPECT_TRUE(fs::exists(fs::path(*shell_.calls.at(0).info.file)));
  EXPECT_EQ(Outcome(), (json{{"was_installed", true}, {"was_error", true}}));
}

TEST_F(RuntimeCheckTest, AnUnsignedDownloadIsDeletedNeverRunAndShown) {
  runtime_.version = std::string();
  // This body is not in the signature table, so the downloaded file fails the signature check.
  server_.Serve(200, "<html>captive portal</html>");
  auto checked = Check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message().find("no valid signature"), std::string::npos) << checked.error().message();
  // A download that fails the check is deleted without ever being run.
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(RunFolders().empty());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].message, platform::ToWide(checked.error().message()));
  EXPECT_EQ(Outcome(), (json{{"was_installed", true}, {"was_error", true}}));
}

TEST_F(RuntimeCheckTest, AFailedComparisonIsShownAndNothingIsInstalled) {
  runtime_.version = std::string("not a version");
  // The fake's comparison fails, so the check neither decides to install nor downloads anything.
  runtime_.comparison = base::Fail(base::New("CompareBrowserVersions: The parameter is incorrect."));
  kelvra::testing::CapturedLog log;
  auto checked = Check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "CompareBrowserVersions: The parameter is incorrect.");
  // The log records "false" as the install decision, followed by the comparison's error in
  // parentheses.
  EXPECT_TRUE(log.Contains("Found installed version: not a version -- should I install new? false "
                           "(CompareBrowserVersions: The parameter is incorrect.)"))
      << log.RecordWith("Found installed version");
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].message, L"CompareBrowserVersions: The parameter is incorrect.");
  EXPECT_EQ(server_.Requests(), 0);
  // was_installed stays false because no download was attempted, and was_error is true.
  EXPECT_EQ(Outcome(), (json{{"was_installed", false}, {"was_error", true}}));
}

TEST_F(RuntimeCheckTest, WithoutATrackerNothingIsSentAndTheCheckStillWorks) {
  runtime_.version = std::string();
  // A default-constructed tracker has no emitter; the install still runs, and the old emitter
  // receives nothing.
  tracker_ = tracking::Tracker();
  ASSERT_TRUE(Check());
  EXPECT_EQ(shell_.calls.size(), 1u);
  EXPECT_TRUE(emitter_->Events().empty());
}

TEST_F(RuntimeCheckTest, AWebViewThatIsPartOfTheProgramIsPresent) {
  // With empty options, giving no runtime and no installer, the check reports the runtime present
  // without comparing versions or downloading.
  ASSERT_TRUE(EnsureWebview2IsInstalled(tracker_, {}));
  EXPECT_EQ(Outcome(), (json{{"was_installed", false}, {"was_error", false}}));
  EXPECT_TRUE(runtime_.compareCalls.empty());
  EXPECT_EQ(server_.Requests(), 0);
}

}  // namespace
}  // namespace kelvra::windows_utils

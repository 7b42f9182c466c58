// The "startup" attempt around the web-runtime check: its events, and the answer that decides whether
// the program goes on or ends with exit code 1.
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_host.h"
#include "tracking/recording_emitter.h"
#include "ui/web_runtime.h"
#include "webview2runtime/fakes.h"

namespace kelvra::ui {
namespace {

using nlohmann::json;
using webview2runtime::testing::FakeDialogs;
using webview2runtime::testing::FakeRuntime;

struct Recorded {
  std::string type, stage, status, errorMessage;
  json properties;
};

std::vector<Recorded> Events(const tracking::RecordingEmitter& emitter) {
  std::vector<Recorded> out;
  for (const auto& [type, p] : emitter.Events())
    out.push_back({type, p.value("stage", ""), p.value("status", ""), p.value("error_message", ""), p});
  return out;
}

TEST(WebRuntimeStartupTest, APresentRuntimeFinishesTheAttemptSucceeded) {
  auto emitter = std::make_shared<tracking::RecordingEmitter>();
  auto tracker = tracking::Tracker::New(emitter, {});
  FakeRuntime runtime;
  FakeDialogs dialogs;
  ASSERT_TRUE(ensureWebRuntimeAtStartup(tracker, {.runtime = &runtime, .dialogs = &dialogs}));
  auto events = Events(*emitter);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, "desktop_installer_lifecycle");
  EXPECT_EQ(events[0].stage, "startup");
  EXPECT_EQ(events[0].status, "started");
  EXPECT_EQ(events[1].type, "desktop_installer_webview2_runtime");
  EXPECT_EQ(events[2].stage, "startup");
  EXPECT_EQ(events[2].status, "succeeded");
  EXPECT_EQ(events[2].properties.at("attempt_id"), events[0].properties.at("attempt_id"));
}

TEST(WebRuntimeStartupTest, ARuntimeThatCannotBeMadeAvailableFailsTheAttemptWithItsError) {
  auto emitter = std::make_shared<tracking::RecordingEmitter>();
  auto tracker = tracking::Tracker::New(emitter, {});
  FakeRuntime runtime;
  runtime.comparison = base::Fail(base::New("CompareBrowserVersions: The parameter is incorrect."));
  FakeDialogs dialogs;
  EXPECT_FALSE(ensureWebRuntimeAtStartup(tracker, {.runtime = &runtime, .dialogs = &dialogs}));
  EXPECT_EQ(dialogs.shown.size(), 1u);
  auto events = Events(*emitter);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].properties.at("was_error"), true);
  EXPECT_EQ(events[2].stage, "startup");
  EXPECT_EQ(events[2].status, "failed");
  EXPECT_EQ(events[2].errorMessage, "CompareBrowserVersions: The parameter is incorrect.");
}

TEST(WebRuntimeStartupTest, TheMachinesPartsFollowTheHost) {
  kelvra::testing::FakeHost host;
  // A host whose web view is part of the program has nothing to check or install.
  const MachineWebRuntime builtIn(host, platform::WebRuntimeHost{}, "fr-FR");
  EXPECT_EQ(builtIn.Parts().runtime, nullptr);
  EXPECT_EQ(builtIn.Parts().installer, nullptr);
  EXPECT_EQ(builtIn.Parts().uiLocale, "fr-FR");

  FakeRuntime runtime;
  FakeDialogs dialogs;
  const MachineWebRuntime separate(host, {.runtime = &runtime, .dialogs = &dialogs}, "de-DE");
  EXPECT_EQ(separate.Parts().runtime, &runtime);
  EXPECT_EQ(separate.Parts().dialogs, &dialogs);
  EXPECT_NE(separate.Parts().installer, nullptr);
}

}  // namespace
}  // namespace kelvra::ui

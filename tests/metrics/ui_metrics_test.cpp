/*
 * Checks the UI side of metrics against the real host: the state folder taken from `LOCALAPPDATA`
 * or `APPDATA`, the locale taken from `LANG`, the collector configuration for each environment,
 * and a real collector and tracker made under a temporary profile folder. Each case sets the
 * environment it reads through `ScopedEnv`, and `nullptr` stands for an unset variable.
 * `CapturedLog` replaces the global log writer for a moment to capture what the configuration's
 * logger writes.
 */
#include "ui/metrics.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "base/log.h"
#include "channels/online.h"
#include "config/config.h"
#include "platform/host_default.h"
#include "support/scoped_env.h"
#include "windows_utils/runtime_helpers.h"
#include "support/temp_dir.h"

namespace kelvra::ui {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// A log writer that keeps every record in memory. It locks so that `Write` and `Text` may be
// called from different threads.
class CapturedLog : public base::log::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view record) override {
    std::lock_guard g(mu_);
    text_ += record;
    // Reports the whole record as written, so the log never sees a short write.
    return record.size();
  }
  std::string Text() {
    std::lock_guard g(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

TEST(UiMetricsTest, StateFolderComesFromLocalAppDataElseAppData) {
  struct {
    const char *local, *roaming;
    std::string want;
  } cases[] = {
      {"/users/u/AppData/Local", "/users/u/AppData/Roaming", "/users/u/AppData/Local/KelvraInstaller/metrics"},
      {"", "/users/u/AppData/Roaming", "/users/u/AppData/Roaming/KelvraInstaller/metrics"},
      {nullptr, "/r", "/r/KelvraInstaller/metrics"},
      {"", "", ""},
      {nullptr, nullptr, ""},
      {"/home/Jürgen/AppData/Local/", nullptr, "/home/Jürgen/AppData/Local/KelvraInstaller/metrics"},  // UTF-8 kept
  };
  for (const auto& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.local), roaming("APPDATA", c.roaming);
    EXPECT_EQ(metricsStateDir(platform::DefaultHostFacts()), c.want) << (c.local ? c.local : "(unset)");
  }
}

TEST(UiMetricsTest, UserLocaleFallsBackToEnUs) {
  // `LC_ALL` and `LC_CTYPE` are unset so that `LANG` alone decides.
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr);
  struct {
    const char* lang;
    std::string want;
  } cases[] = {{"de_DE.UTF-8", "de-DE"}, {"pt_BR", "pt-BR"}, {"C", "en-US"}, {nullptr, "en-US"}};
  for (const auto& c : cases) {
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(userLocale(platform::DefaultHostFacts()), c.want) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(UiMetricsTest, CollectorConfigurationForEachEnvironment) {
  ScopedEnv local("LOCALAPPDATA", "/users/u/AppData/Local"), lang("LANG", "fr_FR.UTF-8");
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr);
  const auto& host = platform::DefaultHostFacts();
  for (std::string_view env : {"prod", "dev", "stg", "nosuch"}) {
    SCOPED_TRACE(env);
    metrics::Config cfg = metricsConfig(env, host);
    // An unknown environment is expected to be configured as prod.
    auto entry = channels::LookupEnvironment(env == "nosuch" ? "prod" : env);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(cfg.BaseURL, "https://" + entry->BaseApiUrl);
    EXPECT_TRUE(cfg.DeviceID.empty());
    EXPECT_EQ(cfg.Metadata.Platform, "win32");
    EXPECT_EQ(cfg.Metadata.OSName, "Windows");
    EXPECT_EQ(cfg.Metadata.OSVersion, windows_utils::OSVersionString(host.Version()));
    EXPECT_EQ(cfg.Metadata.AppVersion, config::Version());
    EXPECT_EQ(cfg.Metadata.VersionName, config::Version());
    EXPECT_EQ(cfg.Metadata.Language, "fr-FR");
    EXPECT_EQ(cfg.Metadata.DeviceModel, "");
    EXPECT_EQ(cfg.StateDir, "/users/u/AppData/Local/KelvraInstaller/metrics");
    EXPECT_EQ(cfg.AnalyticsProjectKey, config::AnalyticsProjectKey());
    EXPECT_FALSE(cfg.AnalyticsProjectKey.empty());
    // The client, batch size and flush interval are left empty or zero in the configuration.
    EXPECT_EQ(cfg.HTTPClient, nullptr);
    EXPECT_EQ(cfg.MaxBatchSize, 0);
    EXPECT_EQ(cfg.FlushInterval.count(), 0);
  }
  metrics::Config cfg = metricsConfig("prod", host);
  auto log = std::make_shared<CapturedLog>();
  base::log::SetWriter(log);
  // The configured logger writes the error through the global log at ERROR level, with `installer
  // metrics: ` before the message.
  cfg.Logger(base::New("metrics: etClient returned status 500"));
  // The writer is reset before reading, so the captured text is final.
  base::log::SetWriter(nullptr);
  EXPECT_NE(log->Text().find("installer metrics: metrics: etClient returned status 500\n"), std::string::npos)
      << log->Text();
  EXPECT_EQ(log->Text().rfind("ERROR ", 0), 0u) << log->Text();
}

TEST(UiMetricsTest, CollectorAndTrackerOfThisBuild) {
  // A profile folder outside ASCII: the state files are made under it all the same.
  const kelvra::testing::TempDir tmp("kelvra-ui-metrics-Jürgen");
  const fs::path root = tmp.path();
  ScopedEnv local("LOCALAPPDATA", root.c_str()), lang("LANG", "C");
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr);
  const auto& host = platform::DefaultHostFacts();
  auto collector = newMetricsCollector(metricsConfig(config::Environment(), host));
  ASSERT_NE(collector, nullptr);
  EXPECT_EQ(collector->DeviceIDSource(), "generated");
  // The generated id is written to `anonymous-device-id` in the state folder, and the file holds
  // exactly the id.
  EXPECT_EQ(collector->DeviceID().size(), 34u);
  std::ifstream id_file(root / "KelvraInstaller" / "metrics" / "anonymous-device-id", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(id_file), {}), collector->DeviceID());

  tracking::Config cfg = trackerConfig(collector.get(), host);
  EXPECT_EQ(cfg.InstallerVersion, config::Version());
  EXPECT_EQ(cfg.Architecture, "x64");
  EXPECT_EQ(cfg.OSVersion, windows_utils::OSVersionString(host.Version()));
  EXPECT_EQ(cfg.Locale, "en-US");
  EXPECT_EQ(cfg.IdentitySource, "generated");
  EXPECT_FALSE(cfg.Now);
  EXPECT_FALSE(cfg.MakeID);
  // Without a collector the tracker configuration has no identity source.
  EXPECT_EQ(trackerConfig(nullptr, host).IdentitySource, "");
  collector->Close(base::Context::Background());  // nothing queued: no request is made
}

}  // namespace
}  // namespace kelvra::ui

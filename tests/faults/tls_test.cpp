// The Kelvra service presenting a certificate the machine does not trust: the installer talks to it
// not at all — no manifest, no artefact, no upload — says so in the list, and keeps its events.
#include <gtest/gtest.h>

#include "faults/installer_machine.h"
#include "support/test_pki.h"

namespace kelvra::faults {
namespace {

TEST(TlsTest, AnUntrustedServiceIsNeverTalkedTo) {
  InstallerMachine machine;
  ASSERT_TRUE(machine.ok());
  testing::TestPki other;  // a CA that did not sign the service's certificate
  ASSERT_TRUE(other.ok()) << other.error();
  machine.SetEnv("SSL_CERT_FILE", other.ca_cert().string());
  machine.SetEnv("CURL_CA_BUNDLE", other.ca_cert().string());

  auto run = machine.Start();
  ASSERT_TRUE(run->ok()) << ReadFileText(machine.standardLog());
  const json list = run->AvailableApps();
  EXPECT_EQ(list.value("status", ""), "error") << list.dump();
  EXPECT_NE(list.value("errorMessage", "").find("certificate"), std::string::npos) << list.dump();
  EXPECT_EQ(run->Quit(), 0);

  // The handshake failed before any request: the service logged none.
  EXPECT_EQ(machine.Requests(), std::vector<std::string>{});
  EXPECT_EQ(machine.Uploads(), std::vector<json>{});
  // The run's record of the failed list waits in the queue for a service it can trust.
  bool manifestFailed = false;
  for (const auto& e : machine.QueuedEvents()) {
    const json& p = e["event_properties"];
    if (p.value("stage", "") == "manifest" && p.value("status", "") == "failed") manifestFailed = true;
  }
  EXPECT_TRUE(manifestFailed);
}

}  // namespace
}  // namespace kelvra::faults

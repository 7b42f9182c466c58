// A page that sends malformed or hostile bridge calls to the running installer (through the
// development server's transport, with the right token): each is answered with an error or refused,
// none installs, starts or crashes anything, and the installer goes on answering the page.
#include <gtest/gtest.h>

#include "faults/installer_machine.h"

namespace kelvra::faults {
namespace {

struct HostileCall {
  std::string what;
  std::string body;
  int status;         // the HTTP status
  std::string reply;  // the whole reply, or its start when it ends in "..."
};

std::string Nested(int depth) {
  return R"({"method":"GetUILocale","args":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
}

TEST(HostilePageTest, EveryHostileCallIsAnsweredAndNothingHappensOnTheMachine) {
  InstallerMachine machine;
  ASSERT_TRUE(machine.ok());
  auto run = machine.Start();
  ASSERT_TRUE(run->ok()) << ReadFileText(machine.standardLog());
  ASSERT_EQ(run->AvailableApps().value("status", ""), "supported");

  const std::vector<HostileCall> cases = {
      {"not JSON", "{\"method\":", 200, R"({"error":"bridge call is not JSON: ...)"},
      {"invalid UTF-8", "{\"method\":\"GetUILocale\",\"args\":[\"\xff\xfe\"]}", 200,
       R"({"error":"bridge call is not JSON: ...)"},
      {"a number no double holds", R"({"method":"LaunchApp","args":[1e400]})", 200,
       R"({"error":"bridge call is not JSON: ...)"},
      {"deep nesting", Nested(100000), 200,
       R"({"error":"bridge call is not JSON: JSON nested more than 256 levels deep"})"},
      {"larger than a message may be", R"({"method":"LaunchApp","args":[")" + std::string(1 << 20, 'a') + "\"]}", 413,
       ""},
      {"not an object", "[\"GetUILocale\"]", 200, R"({"error":"bridge call has no \"method\" name"})"},
      {"method not a string", R"({"method":["GetUILocale"]})", 200, R"({"error":"bridge call has no \"method\" name"})"},
      {"unknown method", R"({"method":"Uninstall","args":[]})", 200, R"({"error":"unknown method \"Uninstall\""})"},
      {"prototype name", R"({"method":"__proto__","args":[]})", 200, R"({"error":"unknown method \"__proto__\""})"},
      {"constructor name", R"({"method":"constructor","args":[]})", 200,
       R"({"error":"unknown method \"constructor\""})"},
      {"inherited name", R"({"method":"hasOwnProperty","args":["GetUILocale"]})", 200,
       R"({"error":"unknown method \"hasOwnProperty\""})"},
      {"empty name", R"({"method":"","args":[]})", 200, R"({"error":"unknown method \"\""})"},
      {"arguments an object", R"({"method":"LaunchApp","args":{"0":"Kelvra Dev","length":1}})", 200,
       R"({"error":"arguments of LaunchApp are not an array"})"},
      {"prototype keys as an argument", R"({"method":"LaunchApp","args":[{"__proto__":{"polluted":true}}]})", 200,
       R"({"error":"argument 1 of LaunchApp must be a string"})"},
      {"too few arguments", R"({"method":"InstallOrUpgradeAppByName","args":["Kelvra Dev"]})", 200,
       R"({"error":"InstallOrUpgradeAppByName takes 2 argument(s), got 1"})"},
      {"too many arguments", R"({"method":"GetUILocale","args":[1]})", 200,
       R"({"error":"GetUILocale takes 0 argument(s), got 1"})"},
      {"a number for a name", R"({"method":"PauseInstallation","args":[7]})", 200,
       R"({"error":"argument 1 of PauseInstallation must be a string"})"},
      {"a path for an app name", R"({"method":"InstallOrUpgradeAppByName","args":["../../../etc/passwd","single_app"]})",
       200, R"({"result":null})"},
      {"a command after a NUL", R"({"method":"LaunchApp","args":["Kelvra Dev\u0000'; Start-Process calc; '"]})", 200,
       R"({"error":...)"},
      {"quotes and a subexpression", R"({"method":"LaunchApp","args":["Kelvra Dev' $(Start-Process calc) `n'"]})", 200,
       R"({"error":...)"},
      {"unknown initiator", R"({"method":"InstallOrUpgradeAppByName","args":["No Such App","__proto__"]})", 200,
       R"({"result":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [status, body] = run->Post(c.body, run->token());
    EXPECT_EQ(status, c.status) << body;
    if (c.reply.ends_with("...")) {
      EXPECT_TRUE(body.starts_with(c.reply.substr(0, c.reply.size() - 3))) << body;
    } else if (!c.reply.empty()) {
      EXPECT_EQ(body, c.reply);
    }
  }

  // Still answering, and nothing was installed, started or left running.
  EXPECT_EQ(run->Call("GetUILocale"), json({{"result", "en-US"}}));
  const json list = run->AvailableApps();
  for (const auto& row : list["apps"]) EXPECT_EQ(row["appInstallationStatus"]["installationStatus"], "") << row.dump();
  EXPECT_EQ(run->Quit(), 0);
  EXPECT_EQ(machine.Packages(), std::vector<std::string>{});
  EXPECT_EQ(machine.UninstallEntries(), std::vector<std::string>{});
  EXPECT_EQ(machine.StartedUris(), std::vector<std::string>{});
  for (const auto& request : machine.Requests()) EXPECT_FALSE(request.starts_with("GET /files/")) << request;
  EXPECT_TRUE(WaitFor([&] { return machine.MachineProcesses().empty(); }));
}

}  // namespace
}  // namespace kelvra::faults

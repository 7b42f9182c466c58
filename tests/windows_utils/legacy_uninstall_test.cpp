/*
 * Tests how a legacy Win32 install of an app is found in a simulated registry's Uninstall lists,
 * how its command line is split into a program and its arguments, and how that uninstaller is run
 * and reported. Machine writes entries into a file-backed simulated registry, then opens a
 * registry over that file. Writer reloads the same file, so later edits must be saved before a
 * lookup reads them. UninstallTest launches a real shell script through the default launcher, or
 * through a recording launcher. It checks the arguments the script received, the step's reports
 * and the log lines.
 */
#include "windows_utils/legacy_uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/gofmt.h"
#include "platform/sim_registry.h"
#include "support/captured_log.h"
#include "support/recording_launcher.h"
#include "support/recording_step.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "windows_utils/command_line.h"
#include "windows_utils/legacy_install.h"

using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

using platform::Hive;
using testing::RecordingStep;

// Parent key of every entry's subkey, in whichever hive the entry names.
constexpr std::string_view kUninstallKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)";

using Values = std::map<std::string, std::string>;  // REG_SZ values of one uninstall entry

// One Uninstall subkey to create in `hive`, holding only string values.
struct Entry {
  Hive hive;
  std::string subkey;
  Values values;
};

// A simulated machine whose uninstall lists hold `entries`, in this order.
class Machine {
 public:
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
  // Entries are created in vector order, and the "first matching subkey wins" case relies on that
  // order.
  explicit Machine(const std::vector<Entry>& entries) {
    auto w = platform::SimRegistryWriter::Load(path_.string());
    EXPECT_THAT(w, IsOk());
    for (const Entry& e : entries) {
      const std::string key = std::string(kUninstallKey) + "\\" + e.subkey;
      w->CreateKey(e.hive, key);
      for (const auto& [name, value] : e.values) w->SetString(e.hive, key, name, value);
    }
    EXPECT_TRUE(w->Save());
    registry_ = platform::NewFileRegistry(path_.string());
  }
  // Each call loads a fresh writer from the file, so its edits reach registry() only after that
  // writer's Save.
  platform::SimRegistryWriter Writer() const { return *platform::SimRegistryWriter::Load(path_.string()); }
  const platform::Registry& registry() const { return *registry_; }

 private:
  testing::TempDir dir_{"kelvra-registry"};
  // Declared after dir_ so it is initialized after dir_; moving it above dir_ would build it from
  // an unconstructed folder.
  std::filesystem::path path_ = dir_ / "registry.json";
  std::unique_ptr<platform::Registry> registry_;
};

// A match needs DisplayName to be the app name, a blank, then DisplayVersion, e.g. "Kelvra 2.3.4"
// with "2.3.4".
Values Installed(std::string name, std::string version, std::string command) {
  return {{"DisplayName", std::move(name)},
          {"DisplayVersion", std::move(version)},
          {"UninstallString", std::move(command)}};
}

// ---- Finding the entry ----

TEST(UninstallerPathTest, MatchesNameAndVersionExactly) {
  // A `want` of nullopt means no entry may match. The cases show the name must carry the version
  // and match case exactly. A current-user entry beats a local-machine one even when listed after
  // it. QuietUninstallString beats UninstallString, and a matching entry with neither command
  // still counts, with an empty command.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<LegacyInstall> want;
  } cases[] = {
      {"name and version",
       {{Hive::kLocalMachine, "A", Installed("Kelvra 2.3.4", "2.3.4", "u.exe")}},
       LegacyInstall{"u.exe", "2.3.4"}},
      {"name without version",
       {{Hive::kLocalMachine, "A", Installed("Kelvra", "2.3.4", "u.exe")}},
       std::nullopt},
      {"other letter case",
       {{Hive::kLocalMachine, "A", Installed("kelvra 2.3.4", "2.3.4", "u.exe")}},
       std::nullopt},
      {"other app",
       {{Hive::kCurrentUser, "A", Installed("Kelvra Calendar 1.0", "1.0", "u.exe")}},
       std::nullopt},
      {"user hive wins",
       {{Hive::kLocalMachine, "A", Installed("Kelvra 1.0.0", "1.0.0", "machine.exe")},
        {Hive::kCurrentUser, "B", Installed("Kelvra 2.0.0", "2.0.0", "user.exe")}},
       LegacyInstall{"user.exe", "2.0.0"}},
      {"first matching subkey wins",
       {{Hive::kCurrentUser, "Z", Installed("Kelvra 1.0.0", "1.0.0", "first.exe")},
        {Hive::kCurrentUser, "A", Installed("Kelvra 2.0.0", "2.0.0", "second.exe")}},
       LegacyInstall{"first.exe", "1.0.0"}},
      {"quiet command wins",
       {{Hive::kCurrentUser,
         "A",
         {{"DisplayName", "Kelvra 2.3.4"},
          {"DisplayVersion", "2.3.4"},
          {"UninstallString", "u.exe"},
          {"QuietUninstallString", "u.exe /S"}}}},
       LegacyInstall{"u.exe /S", "2.3.4"}},
      {"no command",
       {{Hive::kCurrentUser, "A", {{"DisplayName", "Kelvra 2.3.4"}, {"DisplayVersion", "2.3.4"}}}},
       LegacyInstall{"", "2.3.4"}},
      {"no uninstall list", {}, std::nullopt},
  };
  // A fresh Machine per case keeps one case's entries out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(c.entries);
    auto got = uninstallerPathForWin32App(machine.registry(), "Kelvra");
    // Presence is compared first so the `want->` reads below never touch an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->uninstallCommand, c.want->uninstallCommand);
    EXPECT_EQ(got->displayVersion, c.want->displayVersion);
  }
}

// The version is a DWORD and reads as "", so the name must be "Kelvra " (name, blank, empty
// version) to match. The quiet command also reads as empty, so the plain one is used. Though
// written with the extra `true` flag, that command comes back with %ProgramFiles% as written.
TEST(UninstallerPathTest, ValuesThatAreNotTextReadAsEmptyAndReferencesStayUnexpanded) {
  Machine machine({});
  const std::string key = std::string(kUninstallKey) + "\\Kelvra";
  auto w = machine.Writer();
  w.SetDword(Hive::kCurrentUser, key, "DisplayVersion", 7);  // reads as an empty version
  w.SetString(Hive::kCurrentUser, key, "DisplayName", "Kelvra ");
  w.SetDword(Hive::kCurrentUser, key, "QuietUninstallString", 1);  // reads as empty: the plain one is used
  w.SetString(Hive::kCurrentUser, key, "UninstallString", R"(%ProgramFiles%\Kelvra\uninstall.exe)", true);
  w.SetString(Hive::kCurrentUser, key, "Publisher", "Kelvra Inc.");
  ASSERT_TRUE(w.Save());
  testing::CapturedLog log;

  auto got = uninstallerPathForWin32App(machine.registry(), "Kelvra");

  ASSERT_TRUE(got);
  EXPECT_EQ(got->uninstallCommand, R"(%ProgramFiles%\Kelvra\uninstall.exe)");
  EXPECT_EQ(got->displayVersion, "");
  // Only substrings are checked, so the source line number in the log prefix does not matter.
  EXPECT_TRUE(log.Contains(R"(INFO legacy_install.cpp:)"));
  // The found line carries the command followed by the Publisher value.
  EXPECT_TRUE(log.Contains(R"( Found it: %ProgramFiles%\Kelvra\uninstall.exe Kelvra Inc.)"));
}

TEST(UninstallerPathTest, AMissingUninstallListIsLoggedAndNotFound) {
  Machine machine({{Hive::kCurrentUser, "A", Installed("Kelvra 2.3.4", "2.3.4", "u.exe")}});
  testing::CapturedLog log;

  // The only entry is in the current-user hive, so searching the local-machine hive alone finds no
  // Uninstall key. That logs the system's error text and yields no result.
  EXPECT_FALSE(uninstallerPathInHive(machine.registry(), Hive::kLocalMachine, "Kelvra"));
  EXPECT_TRUE(log.Contains("ERROR legacy_install.cpp:"));
  EXPECT_TRUE(log.Contains(" Error opening uninstall key: The system cannot find the file specified.\n"));
}

// ---- Preparing the command ----

TEST(UninstallCommandTest, SplitsTheCommandLineIntoProgramAndArguments) {
  // A quoted program keeps its blank. Within an argument, quotes group "a b" into one argument and
  // a backslash-quote gives a literal quote.
  struct Case {
    std::string line;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {R"("C:\Program Files\Example\uninstall.exe" /S)", R"(C:\Program Files\Example\uninstall.exe)", {"/S"}},
      {R"(MsiExec.exe /X{1B2C3D4E} /quiet)", "MsiExec.exe", {"/X{1B2C3D4E}", "/quiet"}},
      {R"(C:\Apps\u.exe "a b" c\"d)", R"(C:\Apps\u.exe)", {"a b", R"(c"d)"}},
      {"u.exe", "u.exe", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = uninstallCommand(c.line);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->program, c.program);
    EXPECT_EQ(got->args, c.args);
  }
}

TEST(UninstallCommandTest, RejectsEmptyProgramsAndUnsplittableLines) {
  // Each line leaves an empty program: nothing at all, blanks before the arguments, empty quotes,
  // or quotes around only U+3000. Each is reported as "empty uninstall command" plus the quoted
  // line.
  for (std::string line : {"", "   /S", R"("" /S)", "\"\u3000\" /S"}) {
    auto got = uninstallCommand(line);
    ASSERT_FALSE(got) << line;
    EXPECT_EQ(got.error().message(), "empty uninstall command " + base::Quote(line));
  }
  // The length is given as 9 because the literal would otherwise end at its NUL.
  const std::string withNul("u.exe\0 /S", 9);
  auto got = uninstallCommand(withNul);
  ASSERT_FALSE(got);
  const auto split = splitCommandLine(withNul);
  ASSERT_FALSE(split);
  // The uninstall error quotes the line with the NUL shown as \x00, then appends the split error's
  // own message.
  EXPECT_EQ(got.error().message(), "parsing uninstall command \"u.exe\\x00 /S\": " + split.error().message());
  EXPECT_EQ(got.error().causes().size(), 1u);  // the splitting error stays reachable
}

// ---- Running the uninstaller ----

class UninstallTest : public ::testing::Test {
 protected:
  // A shell script in a folder whose name holds a blank; it records its arguments next to itself
  // after a short pause (so a caller that did not wait would miss them) and exits with `code`.
  std::string Script(int code) {
    // The blank in the folder name forces the command to quote the script path.
    const auto folder = dir_ / "Example Apps";
    std::filesystem::create_directories(folder);
    script_ = (folder / "uninstall.sh").string();
    // The script writes the argument count, then each argument, one per line. So "1\n/S\n" means
    // exactly one argument, "/S".
    std::ofstream(script_) << "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\nexit "
                           << code << "\n";
    // owner_all includes execute; without it the launch would fail.
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    return script_;
  }
  // Yields empty text if the script never ran, since the file is then absent.
  std::string RecordedArgs() const {
    std::ifstream in(script_ + ".args");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The entry holds only QuietUninstallString, so `command` is exactly what gets run.
  std::unique_ptr<Machine> Legacy(std::string command) {
    return std::make_unique<Machine>(std::vector<Entry>{{Hive::kCurrentUser,
                                                         "{0A1B}",
                                                         {{"DisplayName", "Kelvra 2.3.4"},
                                                          {"DisplayVersion", "2.3.4"},
                                                          {"QuietUninstallString", std::move(command)}}}});
  }

  testing::TempDir dir_{"kelvra-uninstall"};
  std::string script_;
  // Launches real processes, unlike the RecordingLauncher used below.
  const platform::ProcessLauncher& launcher_ = platform::DefaultProcessLauncher();
};

TEST_F(UninstallTest, RunsTheQuotedProgramWithItsArgumentAndWaits) {
  // The script sleeps before writing its arguments, so seeing them right after the call returns
  // shows the call waited.
  auto machine = Legacy("\"" + Script(0) + "\" /S");
  testing::CapturedLog log;
  RecordingStep step;

  ASSERT_TRUE(UninstallWin32AppIfInstalled(machine->registry(), launcher_, "Kelvra", &step));

  EXPECT_EQ(RecordedArgs(), "1\n/S\n");
  // Reports come in this order: InProgress, the uninstalling message key, then Success.
  EXPECT_EQ(step.Reports(),
            (std::vector<std::string>{
                "state InProgress", "message desktopWindowsInstaller.status.uninstalling", "state Success"}));
  EXPECT_TRUE(log.Contains("INFO legacy_uninstall.cpp:"));
  EXPECT_TRUE(log.Contains(" Uninstalled existing Kelvra install\n"));
}

// Only the uninstaller runs hidden (a setup program shows its window).
TEST_F(UninstallTest, TheUninstallerIsAskedToStayHidden) {
  auto machine = Legacy("\"" + Script(0) + "\" /S");
  const testing::RecordingLauncher launcher;
  ASSERT_TRUE(UninstallWin32AppIfInstalled(machine->registry(), launcher, "Kelvra", nullptr));
  const auto started = launcher.Started();
  ASSERT_EQ(started.size(), 1u);
  // Only the hide_window flag of the one recorded launch is checked here.
  EXPECT_TRUE(started[0].hide_window);
}

TEST_F(UninstallTest, AProgramWithoutFolderIsFoundThroughPath) {
  // "sh" has no folder, so the launch must resolve it by searching PATH. The quoted "exit 0" is
  // its single -c argument.
  auto machine = Legacy(R"(sh -c "exit 0")");
  RecordingStep step;
  ASSERT_TRUE(UninstallWin32AppIfInstalled(machine->registry(), launcher_, "Kelvra", &step));
  EXPECT_EQ(step.State(), checklist::StepSuccess);
}

TEST_F(UninstallTest, NoEntryIsSkippedWithoutError) {
  // The name lacks the version, so nothing matches. The step goes straight from InProgress to
  // Skipped, with no message, and the call still succeeds.
  Machine machine({{Hive::kCurrentUser, "A", Installed("Kelvra", "2.3.4", "u.exe")}});
  RecordingStep step;
  ASSERT_TRUE(UninstallWin32AppIfInstalled(machine.registry(), launcher_, "Kelvra", &step));
  EXPECT_EQ(step.Reports(), (std::vector<std::string>{"state InProgress", "state Skipped"}));
}

TEST_F(UninstallTest, FailuresEndTheStepInErrorAndAreReturned) {
  const std::string withNul("u.exe\0 /S", 9);
  struct Case {
    std::string command;
    std::string error;
  } cases[] = {
      {"", R"(uninstalling Kelvra: empty uninstall command "")"},
      {"\"" + Script(2) + "\" /S", "uninstalling Kelvra: exit status 2"},
      {withNul, R"(uninstalling Kelvra: parsing uninstall command "u.exe\x00 /S": )"},
      {"kelvra-no-such-uninstaller /S",
       R"(uninstalling Kelvra: exec: "kelvra-no-such-uninstaller": executable file not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto machine = Legacy(c.command);
    testing::CapturedLog log;
    RecordingStep step;

    auto status = UninstallWin32AppIfInstalled(machine->registry(), launcher_, "Kelvra", &step);

    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with(c.error)) << status.error().message();
    // Even the parse failures report the uninstalling message before Error, so the message comes
    // before the command is parsed.
    EXPECT_EQ(step.Reports(),
              (std::vector<std::string>{
                  "state InProgress", "message desktopWindowsInstaller.status.uninstalling", "state Error"}));
    EXPECT_TRUE(log.Contains("ERROR legacy_uninstall.cpp:"));
    // The log quotes the command as stored, including an empty one as "".
    EXPECT_TRUE(log.Contains(" Error uninstalling Kelvra via " + base::Quote(c.command) + ": "))
        << log.Records().size();
  }
}

TEST_F(UninstallTest, ANonZeroExitStaysReachableWithItsCode) {
  auto machine = Legacy("\"" + Script(2) + "\" /S");
  auto status = UninstallWin32AppIfInstalled(machine->registry(), launcher_, "Kelvra", nullptr);
  ASSERT_FALSE(status);
  // The exit is reachable both as ExitStatusError and through the base::ExitCoder interface, each
  // with code 2.
  auto* exit = status.error().as<platform::ExitStatusError>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->ExitCode(), 2);
  auto* coder = status.error().as<base::ExitCoder>();
  ASSERT_NE(coder, nullptr);
  EXPECT_EQ(coder->ExitCode(), 2);
  // The script still ran to its end with its argument before failing.
  EXPECT_EQ(RecordedArgs(), "1\n/S\n");
}

// With a null step, a success, a skip and a failure each keep the same return value and log as
// with a step.
TEST_F(UninstallTest, WithoutAStepRunsTheSame) {
  auto machine = Legacy("\"" + Script(0) + "\" /S");
  testing::CapturedLog log;
  ASSERT_TRUE(UninstallWin32AppIfInstalled(machine->registry(), launcher_, "Kelvra", nullptr));
  EXPECT_EQ(RecordedArgs(), "1\n/S\n");
  EXPECT_TRUE(log.Contains(" Uninstalled existing Kelvra install\n"));

  Machine empty({});
  EXPECT_TRUE(UninstallWin32AppIfInstalled(empty.registry(), launcher_, "Kelvra", nullptr));
  auto broken = Legacy("");
  EXPECT_FALSE(UninstallWin32AppIfInstalled(broken->registry(), launcher_, "Kelvra", nullptr));
}

}  // namespace
}  // namespace kelvra::windows_utils

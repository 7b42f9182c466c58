#include "tracking/redact.h"

#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace kelvra::tracking {
namespace {

TEST(RedactTest, LocalAppDataIsReplacedBeforeTheProfileInEverySpelling) {
  const std::string local = "C:\\Users\\name\\AppData\\Local";
  struct {
    std::string in, out;
  } cases[] = {
      {"C:\\Users\\name\\AppData\\Local\\Temp\\x.msix and C:/Users/name/Documents",
       "<LOCALAPPDATA>\\Temp\\x.msix and <USERPROFILE>/Documents"},
      {"C:/Users/name/AppData/Local/a", "<LOCALAPPDATA>/a"},
      {"C:\\Users\\name\\AppData\\Roaming", "<USERPROFILE>\\AppData\\Roaming"},
      {"c:\\users\\name stays", "c:\\users\\name stays"},
      {"C:\\Users\\name", "<USERPROFILE>"},
      {"C:\\Users\\namesake\\x", "<USERPROFILE>sake\\x"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactPIIWithFolder(c.in, local), c.out) << c.in;
  EXPECT_EQ(RedactPIIWithFolder("C:\\Users\\name", ""), "C:\\Users\\name");
}

TEST(RedactTest, PathVariantsAndParents) {
  auto v = pathVariants("C:\\Users/name");
  EXPECT_EQ(v[0], "C:\\Users\\name");
  EXPECT_EQ(v[1], "C:\\Users\\name\\");
  EXPECT_EQ(v[2], "C:/Users/name");
  EXPECT_EQ(v[3], "C:/Users/name/");
  struct {
    std::string path, parent;
  } cases[] = {
      {"C:\\Users\\name\\AppData\\Local", "C:\\Users\\name\\AppData"},
      {"C:/Users/name/AppData", "C:/Users/name"},
      {"C:\\Users\\name\\", "C:\\Users"},
      {"C:\\Users", "C:\\"},
      {"C:\\", "C:\\"},
      {"/home/u/.local/share", "/home/u/.local"},
      {"/home", "/"},
      {"/", "/"},
      {"a//b", "a"},
      {"Local", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
}

TEST(RedactTest, UsesTheHostsFolderWithAPosixProfile) {
  testing::FakeHost host;
  host.local_app_data = std::string("/home/u/.local/share");
  EXPECT_EQ(RedactPII("/home/u/.local/share/kelvra/x and /home/u/docs and \\home\\u\\.local\\share", host),
            "<LOCALAPPDATA>/kelvra/x and <USERPROFILE>/docs and <LOCALAPPDATA>");
  // A folder whose grandparent is a root: a root is no profile, the other separators stay.
  EXPECT_EQ(RedactPIIWithFolder("/x/y and /z", "/x/y"), "<LOCALAPPDATA> and /z");
  EXPECT_EQ(RedactPIIWithFolder("C:\\x\\y and C:\\z", "C:\\x\\y"), "<LOCALAPPDATA> and C:\\z");
}

TEST(RedactTest, TheKnownFolderElseTheVariable) {
  struct {
    const char* name;
    base::Result<std::string> known;
    std::string variable, want;
  } cases[] = {
      {"known folder", std::string("C:\\Users\\k\\AppData\\Local"), "C:\\Users\\v\\AppData\\Local",
       "C:\\Users\\k\\AppData\\Local"},
      {"known folder empty", std::string(), "C:\\Users\\v\\AppData\\Local", "C:\\Users\\v\\AppData\\Local"},
      {"known folder fails", base::Fail(base::New("no known folder")), "C:\\Users\\v\\AppData\\Local",
       "C:\\Users\\v\\AppData\\Local"},
      {"neither", base::Fail(base::New("no known folder")), "", ""},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.local_app_data = c.known;
    if (!c.variable.empty()) host.env["LOCALAPPDATA"] = c.variable;
    EXPECT_EQ(redactionFolder(host), c.want) << c.name;
  }
}

// RedactPII(text) replaces what the program's entry configured, whatever the machine says.
TEST(RedactTest, ConfiguredFoldersAreTheOnesReplaced) {
  testing::FakeHost first, second, none;
  first.local_app_data = std::string("C:\\Users\\first\\AppData\\Local");
  second.local_app_data = std::string("C:\\Users\\second\\AppData\\Local");
  const std::string text = "C:\\Users\\first\\AppData\\Local\\a and C:\\Users\\second\\b";

  ConfigureRedaction(first);
  EXPECT_EQ(RedactPII(text), "<LOCALAPPDATA>\\a and C:\\Users\\second\\b");

  // Readers on other threads see either configuration whole while it changes.
  constexpr int kThreads = 4;
  std::latch start(kThreads + 1);
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < kThreads; ++i)
      readers.emplace_back([&] {
        start.arrive_and_wait();
        for (int n = 0; n < 200; ++n) {
          const std::string out = RedactPII(text);
          EXPECT_TRUE(out == "<LOCALAPPDATA>\\a and C:\\Users\\second\\b" ||
                      out == "C:\\Users\\first\\AppData\\Local\\a and <USERPROFILE>\\b")
              << out;
        }
      });
    start.arrive_and_wait();
    ConfigureRedaction(second);
  }
  EXPECT_EQ(RedactPII(text), "C:\\Users\\first\\AppData\\Local\\a and <USERPROFILE>\\b");

  ConfigureRedaction(none);
  EXPECT_EQ(RedactPII(text), text);
}

}  // namespace
}  // namespace kelvra::tracking

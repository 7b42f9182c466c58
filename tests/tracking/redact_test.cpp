#include "tracking/redact.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/host_default.h"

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
  ::setenv("LOCALAPPDATA", "/home/u/.local/share", 1);
  EXPECT_EQ(RedactPII("/home/u/.local/share/kelvra/x and /home/u/docs and \\home\\u\\.local\\share"),
            "<LOCALAPPDATA>/kelvra/x and <USERPROFILE>/docs and <LOCALAPPDATA>");
  // A folder whose grandparent is a root: a root is no profile, the other separators stay.
  EXPECT_EQ(RedactPIIWithFolder("/x/y and /z", "/x/y"), "<LOCALAPPDATA> and /z");
  EXPECT_EQ(RedactPIIWithFolder("C:\\x\\y and C:\\z", "C:\\x\\y"), "<LOCALAPPDATA> and C:\\z");
}

}  // namespace
}  // namespace kelvra::tracking

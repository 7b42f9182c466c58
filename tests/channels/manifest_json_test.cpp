/*
 * Checks the manifest JSON codec without any network. EncodeManifestRequest writes the six request
 * members in a fixed order and includes empty ones. DecodeManifestResponse matches keys without
 * regard to case, ignores unknown keys, and leaves missing or null members at their defaults. When
 * two spellings of a key appear, the later one wins. A member of the wrong type fails the whole
 * decode with JsonTypeError. Malformed text, a number beyond double range, or trailing data gives
 * JsonSyntaxError instead.
 */
#include <gtest/gtest.h>

#include "channels/manifest.h"

#include "support/status_matchers.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsOk;

namespace kelvra::channels {
namespace {

TEST(ManifestJsonTest, RequestHasTheSixMembersInOrder) {
  // The aggregate is positional: title, platform, architecture, osVersion, locale,
  // installerVersion. The encoded output follows the same order.
  GetDesktopInstallerManifestRequest r{"", "win32", "x64", "1475280906.10.0.22631", "zh-TW", "26.48.3023+msix"};
  EXPECT_EQ(EncodeManifestRequest(r),
            R"({"title":"","platform":"win32","architecture":"x64","osVersion":"1475280906.10.0.22631",)"
            R"("locale":"zh-TW","installerVersion":"26.48.3023+msix"})");
  // Empty members are still written.
  EXPECT_EQ(EncodeManifestRequest({}),
            R"({"title":"","platform":"","architecture":"","osVersion":"","locale":"","installerVersion":""})");
}

TEST(ManifestJsonTest, DecodesEveryMemberIgnoringCaseAndUnknownKeys) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Decoding it exactly shows
  // that sizes are read as int64 without passing through a double. Keys like "TITLE", "Apps" and
  // "APPVERSION" match despite their case.
  auto r = DecodeManifestResponse(R"({
    "TITLE": "Apps", "type": "supported", "extra": {"nested": [1, 2]},
    "Apps": [{
      "platform": "win32", "APPVERSION": "2.0.0", "appIconUrl": "https://cdn/icon.png",
      "launchUrl": "kelvra://open", "appId": "kelvra.id", "appName": "Kelvra", "appByline": "Mail",
      "architecture": "arm64",
      "zipDownloadUrl": "https://cdn/a.zip", "zipSize": 1, "zipSha512": "z",
      "exeDownloadUrl": "https://cdn/a.exe", "exeSize": 2, "exeSha512": "e",
      "msiDownloadUrl": "https://cdn/a.msi", "msiSize": 3, "msiSha512": "m",
      "msixDownloadUrl": "https://cdn/a.msix", "msixSize": 9007199254740993, "msixSha512": "x",
      "unknown": true
    }, null, {"appName": null, "msixSize": null}]
  })");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Title, "Apps");
  EXPECT_EQ(r->Type, "supported");
  ASSERT_EQ(r->Apps.size(), 3u);
  // Positional in the struct's field order: for each of zip, exe, msi and msix, the URL, size and
  // SHA-512 follow the eight descriptive strings.
  const DesktopInstallerApp want{"win32",
                                 "2.0.0",
                                 "https://cdn/icon.png",
                                 "kelvra://open",
                                 "kelvra.id",
                                 "Kelvra",
                                 "Mail",
                                 "arm64",
                                 "https://cdn/a.zip",
                                 1,
                                 "z",
                                 "https://cdn/a.exe",
                                 2,
                                 "e",
                                 "https://cdn/a.msi",
                                 3,
                                 "m",
                                 "https://cdn/a.msix",
                                 9007199254740993,
                                 "x"};
  EXPECT_EQ(r->Apps[0], want);
  // A null array element still occupies a slot, which is why there are three apps and not two.
  EXPECT_EQ(r->Apps[1], DesktopInstallerApp{}) << "a null entry is an empty one";
  EXPECT_EQ(r->Apps[2], DesktopInstallerApp{}) << "null members stay empty";
}

TEST(ManifestJsonTest, MissingMembersStayEmptyAndTheLaterSpellingWins) {
  // "type" then "Type", and "appName" then "APPNAME": in each pair the later key sets the member.
  // Absent members keep their defaults: 0 for sizes and empty text for strings.
  auto r = DecodeManifestResponse(R"({"apps":[{"appName":"A","APPNAME":"B"}],"type":"x","Type":"supported"})");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Type, "supported");
  ASSERT_EQ(r->Apps.size(), 1u);
  EXPECT_EQ(r->Apps[0].AppName, "B");
  EXPECT_EQ(r->Apps[0].MsixSize, 0);
  EXPECT_EQ(r->Title, "");

  // A null apps array decodes to an empty vector rather than failing.
  auto empty = DecodeManifestResponse(R"({"type":"supported","apps":null})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Apps.empty());
}

TEST(ManifestJsonTest, AMemberOfTheWrongTypeFailsTheWholeDecode) {
  struct Case {
    const char* body;
    const char* message;  // empty: only the kind is checked
    bool syntax;
  };
  // 1e3 is integral but its exponent form is still a type error. 9223372036854775808 is one past
  // the int64 maximum, which is a type error, not a syntax error. 1e400 exceeds double range and
  // is a syntax error. A top-level array says "into type" rather than "into field".
  const Case cases[] = {
      {R"({"type":"supported","apps":[{"zipSize":"12"}]})",
       "json: cannot unmarshal string into field GetDesktopInstallerManifestResponse.apps.zipSize of type int64",
       false},
      {R"({"type":"supported","apps":[{"msixSize":12.5}]})",
       "json: cannot unmarshal number 12.5 into field GetDesktopInstallerManifestResponse.apps.msixSize of type int64",
       false},
      {R"({"type":"supported","apps":[{"exeSize":1e3}]})", "", false},
      {R"({"type":"supported","apps":[{"exeSize":9223372036854775808}]})", "", false},
      {R"({"type":"supported","apps":[{"appName":7}]})", "", false},
      {R"({"type":"supported","apps":[{"appName":"ok"},{"launchUrl":["x"]}]})", "", false},
      {R"({"type":"supported","apps":{"appName":"x"}})", "", false},
      {R"({"type":"supported","apps":["x"]})", "", false},
      {R"({"type":1})", "", false},
      {R"(["supported"])", "json: cannot unmarshal array into type GetDesktopInstallerManifestResponse", false},
      {"not json", "", true},
      {R"({"type":"supported","apps":[{"msixSize":1e400}]})", "", true},
      {"", "", true},
      {R"({"type":"supported")", "", true},
      {R"({"type":"supported"} {})", "", true},
  };
  for (const auto& c : cases) {
    auto r = DecodeManifestResponse(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    if (c.syntax) {
      EXPECT_THAT(r, HasKind<base::JsonSyntaxError>());
    } else {
      EXPECT_THAT(r, HasKind<base::JsonTypeError>());
    }
    if (*c.message) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kelvra::channels

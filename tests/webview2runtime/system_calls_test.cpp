// The shell's run-and-wait as the bootstrapper uses it: the record it fills, the wait's outcomes, the
// instance-result table; the UTF-16 conversion and the message box.
#include <gtest/gtest.h>

#include <map>

#include "platform/errors.h"
#include "webview2runtime/fakes.h"
#include "webview2runtime/system_calls.h"

#include "support/status_matchers.h"

using kelvra::testing::IsOk;

namespace kelvra::webview2runtime {
namespace {

using testing::FakeDialogs;
using testing::FakeShell;

TEST(ShellExecuteAndWaitTest, FillsTheRecordWithEmptyTextsAbsent) {
  FakeShell shell;
  // The text arguments are UTF-8 and are converted to UTF-16, so the ü in the path must survive
  // the conversion.
  ASSERT_TRUE(ShellExecuteAndWait(shell, 0x1234, "runas", "C:\\Users\\J\u00fcrgen\\setup.exe", "", "", 1));
  ASSERT_EQ(shell.calls.size(), 1u);
  const auto& info = shell.calls[0].info;
  // The wrapper sets size 112 and mask 64, the same values the ShellExecuteEx cases below build by
  // hand.
  EXPECT_EQ(info.size, 112u);
  EXPECT_EQ(info.mask, 64u);
  EXPECT_EQ(info.owner, 0x1234);
  EXPECT_EQ(info.verb, std::wstring(L"runas"));
  EXPECT_EQ(info.file, std::wstring(L"C:\\Users\\J\u00fcrgen\\setup.exe"));
  // Empty parameters and an empty directory become absent values rather than empty strings.
  EXPECT_FALSE(info.parameters.has_value());
  EXPECT_FALSE(info.directory.has_value());
  EXPECT_EQ(info.show, 1);
}

TEST(ShellExecuteAndWaitTest, PassesParametersAndDirectory) {
  FakeShell shell;
  ASSERT_TRUE(ShellExecuteAndWait(shell, 0, "", "setup.exe", "/silent /install", "C:\\Temp", 0));
  const auto& info = shell.calls.at(0).info;
  // An empty verb is left absent as well, and the show value 0 is passed through unchanged.
  EXPECT_FALSE(info.verb.has_value());
  EXPECT_EQ(info.parameters, std::wstring(L"/silent /install"));
  EXPECT_EQ(info.directory, std::wstring(L"C:\\Temp"));
  EXPECT_EQ(info.show, 0);
}

TEST(ShellExecuteAndWaitTest, ATextHoldingANulIsRefusedBeforeTheShellIsCalled) {
  FakeShell shell;
  using namespace std::string_view_literals;
  // Each of the four text fields in turn carries an embedded NUL, while the others stay valid.
  for (int field = 0; field < 4; ++field) {
    std::string_view texts[4] = {"runas", "setup.exe", "", ""};
    texts[field] = "bad\0text"sv;
    auto ran = ShellExecuteAndWait(shell, 0, texts[0], texts[1], texts[2], texts[3], 1);
    ASSERT_FALSE(ran) << field;
    // The expected error is whatever toUTF16 reports for another text with a NUL, so this pins the
    // kind of error, not its exact wording.
    EXPECT_EQ(ran.error().message(), toUTF16("a\0b"sv).error().message());
  }
  // All four calls are refused before the shell is ever called.
  EXPECT_TRUE(shell.calls.empty());
}

TEST(ShellExecuteExTest, TheWaitsOutcomeDecidesBeforeTheInstanceResult) {
  struct Case {
    platform::ShellExecuteOutcome outcome;
    std::intptr_t instApp;
    std::string want;  // empty: no error
  };
  // The wait decides first: if it ended, the call succeeds unless the instance result is 32 or
  // below (the last row's 2 fails); kFailed and kUnexpected report the wait itself. For
  // kNotStarted, an instance result from 1 to 32 gives the table's text; otherwise the system
  // error is used, and if there is none, a fixed message.
  const Case cases[] = {
      {{.wait = platform::ShellWait::kEnded}, 42, ""},
      {{.wait = platform::ShellWait::kFailed, .waitError = 6}, 42,
       "WaitForSingleObject: " + platform::ErrnoError(6).Message()},
      {{.wait = platform::ShellWait::kUnexpected}, 42, "Unexpected result from WaitForSingleObject"},
      // The call failed: nothing to wait for, the instance result tells why where the table names it...
      {{.wait = platform::ShellWait::kNotStarted, .callError = 1223}, 5,
       "The operating system denied access to the specified file"},
      {{.wait = platform::ShellWait::kNotStarted, .callError = 5}, 17, "Unknown error occurred with error code 17"},
      // ...and the system's error where the instance result would read as a success.
      {{.wait = platform::ShellWait::kNotStarted, .callError = 1155}, 0,
       "ShellExecuteExW: " + platform::ErrnoError(1155).Message()},
      {{.wait = platform::ShellWait::kNotStarted, .callError = 2}, 42,
       "ShellExecuteExW: " + platform::ErrnoError(2).Message()},
      {{.wait = platform::ShellWait::kNotStarted}, 0, "ShellExecuteExW failed without an error code"},
      {{.wait = platform::ShellWait::kEnded}, 2, "The specified file was not found"},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    shell.outcome = c.outcome;
    shell.instApp = c.instApp;
    // The record is filled by hand here, so only ShellExecuteEx's handling of the outcome is under
    // test.
    platform::ShellExecuteInfo info{.size = 112, .mask = 64, .file = L"setup.exe"};
    auto ran = ShellExecuteEx(shell, info);
    if (c.want.empty()) {
      EXPECT_THAT(ran, IsOk());
    } else {
      ASSERT_FALSE(ran) << c.want;
      EXPECT_EQ(ran.error().message(), c.want);
    }
  }
}

TEST(InstanceResultTest, EveryCodeUpTo32MapsToItsText) {
  const std::map<std::intptr_t, std::string> named = {
      {2, "The specified file was not found"},
      {3, "The specified path was not found"},
      {5, "The operating system denied access to the specified file"},
      {8, "There was not enough memory to complete the operation"},
      {11, "The .exe file is invalid (non-Win32 .exe or error in .exe image)"},
      {26, "A sharing violation occurred"},
      {27, "The file name association is incomplete or invalid"},
      {28, "The DDE transaction could not be completed because the request timed out"},
      {29, "The DDE transaction failed"},
      {30, "The DDE transaction could not be completed because other DDE transactions were being processed"},
      {31, "There is no application associated with the given file name extension"},
      {32, "The specified DLL was not found"},
  };
  // An instance result of 0 is not an error.
  EXPECT_FALSE(instanceResultError(0));
  // Every code from 1 to 32 is an error: codes the table names get its text, and the others get
  // "Unknown error occurred with error code N", such as 17.
  for (std::intptr_t code = 1; code <= 32; ++code) {
    auto err = instanceResultError(code);
    ASSERT_TRUE(err) << code;
    auto it = named.find(code);
    EXPECT_EQ(err.message(),
              it != named.end() ? it->second : "Unknown error occurred with error code " + std::to_string(code));
  }
  // Codes above 32, even large pointer-sized ones, are not errors.
  for (std::intptr_t code : {std::intptr_t{33}, std::intptr_t{42}, std::intptr_t{0x7ff600000000}})
    EXPECT_FALSE(instanceResultError(code)) << code;
}

TEST(ToUTF16Test, ConvertsToTerminatedUTF16AndRefusesANul) {
  auto wide = toUTF16("Fehler \u2013 \U0001F600");
  ASSERT_TRUE(wide);
  // A character outside the Basic Multilingual Plane becomes a surrogate pair of two UTF-16 units.
  EXPECT_EQ(*wide, std::wstring(L"Fehler \u2013 \xD83D\xDE00"));
  EXPECT_EQ((*wide)[wide->size()], L'\0');
  // The explicit length keeps the NUL inside the view; without it the text would end at "a".
  EXPECT_FALSE(toUTF16(std::string_view("a\0b", 3)));
  // An empty text converts to an empty result, not an error.
  auto empty = toUTF16("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(MessageBoxTest, ShowsBothTextsWithTheFlagsAndReturnsTheButton) {
  FakeDialogs dialogs;
  // Both texts are converted to UTF-16 and the flags are passed on unchanged; the returned button
  // comes from the fake, which reports 1.
  auto button = MessageBox(dialogs, "Get \"https://example\": no route", "Fehler", 16);
  ASSERT_TRUE(button);
  EXPECT_EQ(*button, 1);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].message, L"Get \"https://example\": no route");
  EXPECT_EQ(dialogs.shown[0].caption, L"Fehler");
  EXPECT_EQ(dialogs.shown[0].flags, 16u);
}

TEST(MessageBoxTest, ATextHoldingANulShowsNothing) {
  FakeDialogs dialogs;
  // A NUL in either the message or the caption fails the call, and no dialog is shown at all.
  EXPECT_FALSE(MessageBox(dialogs, std::string_view("a\0b", 3), "Error", 16));
  EXPECT_FALSE(MessageBox(dialogs, "text", std::string_view("E\0", 2), 16));
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace kelvra::webview2runtime

// What the registry reader promises, held against the host's own: the real registry on Windows, the
// simulated one (a JSON file) elsewhere. Keys are written the host's own way by TestKeys.
#include "platform/registry.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/registry_test_keys.h"

#ifdef _WIN32
#include "platform/windows/registry_subkeys.h"
#endif

#include "support/status_matchers.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using testing::TestKeys;

// Each test gets its own TestKeys root, removed with the fixture; Open reads under the current
// user's hive and turns a failure into a test failure and nullptr.
class RegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<RegistryKey> Open(const std::string& path) {
    auto key = keys_.Reader().Open(Hive::kCurrentUser, path);
    if (!key) {
      ADD_FAILURE() << path << ": " << key.error().message();
      return nullptr;
    }
    return std::move(*key);
  }

  TestKeys keys_;
};

TEST_F(RegistryTest, ReadsTypedValuesIgnoringCase) {
  keys_.SetString("", "Plain", "C:\\Program Files\\Kelvra");
  // True stores the value as an expandable string.
  keys_.SetString("", "Expand", "%LOCALAPPDATA%\\Kelvra", true);
  keys_.SetString("", "Unicode", "J\xC3\xBCrgen \xE4\xB8\xAD \xe2\x9c\x93");
  keys_.SetDword("", "Zero", 0);
  keys_.SetDword("", "Big", 0xFFFFFFFE);

  // Key and value names match ignoring case.
  std::string upper = keys_.Root();
  // Upper-cases the whole root path, so opening it works only if key names match regardless of
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto key = Open(upper);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->String("plain").value_or("?"), "C:\\Program Files\\Kelvra");
  auto expand = key->Value("EXPAND");
  ASSERT_TRUE(expand.has_value());
  EXPECT_EQ(expand->type, ValueType::kExpandString);
  EXPECT_EQ(expand->text, "%LOCALAPPDATA%\\Kelvra") << "read as stored, not expanded";
  EXPECT_EQ(key->String("Unicode").value_or("?"), "J\xC3\xBCrgen \xE4\xB8\xAD \xe2\x9c\x93");
  // The fallback of 7 keeps a failed read from passing as the stored 0.
  EXPECT_EQ(key->Dword("Zero").value_or(7), 0u);
  EXPECT_EQ(key->Dword("Big").value_or(7), 0xFFFFFFFEu);

  struct Miss {
    const char* name;
    bool dword;
    const base::Error& want;
  };
  // A missing name gives ErrValueNotFound whichever type is asked for; a name stored with another
  // type gives ErrValueType, and an expandable string does not read as a DWORD.
  for (const Miss& m : {Miss{"Missing", false, ErrValueNotFound}, Miss{"Missing", true, ErrValueNotFound},
                        Miss{"Plain", true, ErrValueType}, Miss{"Expand", true, ErrValueType},
                        Miss{"Zero", false, ErrValueType}}) {
    SCOPED_TRACE(m.name);
    base::Error got = m.dword ? key->Dword(m.name).error() : key->String(m.name).error();
    EXPECT_TRUE(got.is(m.want)) << got.message();
  }
}

TEST_F(RegistryTest, EnumeratesSubKeysAndReportsMissingKeys) {
  for (const char* name : {"Alpha", "beta", "Gamma \xC3\xBC"}) keys_.CreateKey(name);
  auto key = Open(keys_.Root());
  ASSERT_NE(key, nullptr);
  // The names must come back spelled with the case they were created with.
  const SubKeyList names = key->SubKeyNames();
  EXPECT_FALSE(names.error) << names.error.message();
  EXPECT_EQ(names.names, (std::vector<std::string>{"Alpha", "beta", "Gamma \xC3\xBC"}));
  // Opened as "alpha" though it was created as "Alpha".
  auto empty = Open(keys_.Path("alpha"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->SubKeyNames().names.empty());

  auto missing = keys_.Reader().Open(Hive::kCurrentUser, keys_.Path("Nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing, IsError(ErrKeyNotFound));
  // The message for a missing key is the same system text on both hosts.
  EXPECT_EQ(missing.error().message(), "The system cannot find the file specified.");
}

// Another program's edits show up at the next Open through the same reader.
TEST_F(RegistryTest, EditsMadeAfterTheReaderWasMadeShowAtTheNextOpen) {
  for (const char* name : {"Alpha", "Zeta"}) keys_.CreateKey(name);
  // Zeta is opened once before it is deleted, so the reader has already seen it.
  ASSERT_NE(Open(keys_.Path("Zeta")), nullptr);
  // Deleted under a name that differs only in case.
  keys_.DeleteKey("ZETA");
  keys_.SetDword("Alpha", "Added", 1);
  auto key = Open(keys_.Root());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->SubKeyNames().names, (std::vector<std::string>{"Alpha"}));
  EXPECT_TRUE(keys_.Reader().Open(Hive::kCurrentUser, keys_.Path("Zeta")).error().is(ErrKeyNotFound));
  auto alpha = Open(keys_.Path("Alpha"));
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->Dword("Added").value_or(7), 1u);
}

#ifdef _WIN32
// ---- The real registry only: values no writer of ours stores, and failures part-way ----

TEST_F(RegistryTest, ReadsLongUnterminatedAndForeignValues) {
  keys_.SetString("", "Long", std::string(3000, 'x'));
  // Three characters stored without a terminating NUL must still read as "abc".
  keys_.SetRaw("", "NoTerminator", REG_SZ, L"abc", 3 * sizeof(wchar_t));
  keys_.SetRaw("", "Binary", REG_BINARY, "\x01\x02", 2);
  auto key = Open(keys_.Root());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->String("Long").value_or("?"), std::string(3000, 'x'));
  EXPECT_EQ(key->String("NoTerminator").value_or("?"), "abc");
  base::Error binary = key->String("Binary").error();
  EXPECT_TRUE(binary.is(ErrValueType)) << binary.message();
}

// The list is read one index at a time; a key removed by another program meanwhile fails the next
// read, and what was read before stays.
TEST_F(RegistryTest, AnEnumerationEndedByTheKeyBeingDeletedKeepsTheNamesReadBeforeIt) {
  for (const char* name : {"Alpha", "Beta", "Gamma"}) keys_.CreateKey(name);
  HKEY listed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ToWide(keys_.Root()).c_str(), 0, KEY_READ, &listed), ERROR_SUCCESS);
  LSTATUS failed = ERROR_SUCCESS;
  // ReadSubKeyNames asks for increasing indexes; at index 2 the whole tree is deleted first, so
  // the third read fails after Alpha and Beta were read.
  const SubKeyList list = ReadSubKeyNames([&](DWORD index, wchar_t* name, DWORD* length) {
    if (index == 2) {
      EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, ToWide(keys_.Root()).c_str()), ERROR_SUCCESS);
    }
    const LSTATUS rc = RegEnumKeyExW(listed, index, name, length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) failed = rc;
    return rc;
  });
  RegCloseKey(listed);
  EXPECT_EQ(list.names, (std::vector<std::string>{"Alpha", "Beta"}));
  // The failure must not be the code that marks an ordinary end of the list.
  ASSERT_NE(failed, ERROR_NO_MORE_ITEMS) << "the deleted key read as an ordinary end of the list";
  ASSERT_TRUE(list.error);
  // The error message starts with the name of the failing call.
  EXPECT_EQ(list.error.message().rfind("RegEnumKeyEx: ", 0), 0u) << list.error.message();
  auto* code = list.error.as<ErrnoError>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->Code(), failed);
}

TEST(RegistrySubKeysTest, AnyFailingIndexEndsTheListWithItsError) {
  const SubKeyList list = ReadSubKeyNames([](DWORD index, wchar_t* name, DWORD* length) -> LSTATUS {
    // Index 3 fails, so Key3 never appears; Key1 is dropped by the rule below.
    if (index == 3) return ERROR_ACCESS_DENIED;
    if (index == 1) {  // a name that is no valid UTF-16 (a lone surrogate) is left out, not an error
      name[0] = 0xD800;
      *length = 1;
      return ERROR_SUCCESS;
    }
    const std::wstring text = L"Key" + std::to_wstring(index);
    text.copy(name, text.size());
    *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(list.names, (std::vector<std::string>{"Key0", "Key2"}));
  ASSERT_TRUE(list.error);
  // ERROR_ACCESS_DENIED is reported as a permission error.
  EXPECT_TRUE(IsPermission(list.error)) << list.error.message();
}

TEST_F(RegistryTest, ReadsTheMachineHive) {
  // A value from the machine hive, read to check that it is not empty.
  auto key = keys_.Reader().Open(Hive::kLocalMachine, "Software\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_THAT(key, IsOk());
  EXPECT_FALSE((*key)->String("CurrentBuildNumber").value_or("").empty());
}
#endif

}  // namespace
}  // namespace kelvra::platform

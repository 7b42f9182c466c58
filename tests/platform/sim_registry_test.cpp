#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/sim_registry.h"
#include "support/sim_registry_damage.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

class SimRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ / "registry.json").string(); }
  kelvra::testing::TempDir tmp_{"simreg"};
  std::filesystem::path dir_ = tmp_.path();
  std::string path_;
};

// What the registry contract leaves to each host: the simulation lists subkeys in the order they were
// written (the real registry sorts them), keeps the hives apart, and deletes a key named in any case.
TEST_F(SimRegistryTest, SubkeysInWrittenOrderAndHivesApart) {
  auto w = SimRegistryWriter::Load(path_);
  ASSERT_TRUE(w.has_value());
  const char* uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  w->SetString(Hive::kCurrentUser, std::string(uninstall) + "\\Zeta", "DisplayName", "Kelvra \xe2\x9c\x93");
  w->SetString(Hive::kCurrentUser, std::string(uninstall) + "\\Alpha", "UninstallString", "%LOCALAPPDATA%\\u.exe",
               true);
  ASSERT_TRUE(w->Save().has_value());

  auto reg = NewFileRegistry(path_);
  auto key = reg->Open(Hive::kCurrentUser, "SOFTWARE\\microsoft\\windows\\currentversion\\uninstall");
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ((*key)->SubKeyNames().names, (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_TRUE(reg->Open(Hive::kLocalMachine, uninstall).error().is(ErrKeyNotFound));

  auto w2 = SimRegistryWriter::Load(path_);
  w2->DeleteKey(Hive::kCurrentUser, std::string(uninstall) + "\\ZETA");
  ASSERT_TRUE(w2->Save().has_value());
  EXPECT_EQ((*reg->Open(Hive::kCurrentUser, uninstall))->SubKeyNames().names, (std::vector<std::string>{"Alpha"}));
}

TEST_F(SimRegistryTest, EnumerationStoppedByADamagedRecordKeepsTheNamesBeforeIt) {
  constexpr std::string_view uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  auto w = SimRegistryWriter::Load(path_);
  ASSERT_TRUE(w.has_value());
  for (const char* name : {"Alpha", "Beta", "Damaged", "Omega"}) w->CreateKey(Hive::kCurrentUser, std::string(uninstall) + "\\" + name);
  ASSERT_TRUE(w->Save().has_value());
  ASSERT_TRUE(testing::DamageSimRegistryKey(path_, "HKCU", std::string(uninstall) + "\\Damaged"));

  auto key = NewFileRegistry(path_)->Open(Hive::kCurrentUser, uninstall);
  ASSERT_THAT(key, IsOk());
  const SubKeyList list = (*key)->SubKeyNames();
  EXPECT_EQ(list.names, (std::vector<std::string>{"Alpha", "Beta"}));
  ASSERT_TRUE(list.error);
  EXPECT_EQ(list.error.message(), "simulated registry: subkey \"Damaged\" is not a key record");

  // An undamaged list reads whole, without an error.
  const SubKeyList whole = (*NewFileRegistry(path_)->Open(Hive::kCurrentUser, "Software"))->SubKeyNames();
  EXPECT_EQ(whole.names, (std::vector<std::string>{"Microsoft"}));
  EXPECT_FALSE(whole.error) << whole.error.message();
}

TEST_F(SimRegistryTest, MissingOrDamagedFiles) {
  EXPECT_TRUE(NewFileRegistry(path_)->Open(Hive::kCurrentUser, "Software").error().is(ErrKeyNotFound));
  EXPECT_TRUE(NewFileRegistry("")->Open(Hive::kCurrentUser, "Software").error().is(ErrKeyNotFound));
  std::ofstream(path_) << "{\"HKCU\": {\"keys\": ";
  auto damaged = NewFileRegistry(path_)->Open(Hive::kCurrentUser, "Software");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_THAT(damaged, HasKind<base::JsonSyntaxError>());
  EXPECT_FALSE(SimRegistryWriter::Load(path_).has_value());
  // A number no double can hold is damage too, not an exception.
  std::ofstream(path_) << R"({"HKCU":{"keys":{"K":{"values":{"a":{"type":"REG_DWORD","data":1e400}}}}}})";
  auto huge = NewFileRegistry(path_)->Open(Hive::kCurrentUser, "K");
  ASSERT_FALSE(huge.has_value());
  EXPECT_THAT(huge, HasKind<base::JsonSyntaxError>());
  // Values of the wrong shape are type errors, not crashes.
  std::ofstream(path_) << R"({"HKCU":{"keys":{"K":{"values":{"a":{"type":"REG_DWORD","data":-1},"b":{"type":"REG_SZ","data":5},"c":7}}}}})";
  auto key = NewFileRegistry(path_)->Open(Hive::kCurrentUser, "K");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)->Dword("a").error(), ErrValueType);
  EXPECT_EQ((*key)->String("b").error(), ErrValueType);
  EXPECT_EQ((*key)->String("c").error(), ErrValueNotFound);
}

}  // namespace
}  // namespace kelvra::platform

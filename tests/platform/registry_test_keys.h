// Registry keys for the registry contract, written the host's own way: with the system's registry
// functions on Windows, with the simulated registry's writer elsewhere. Every key lives under one root
// of the current user's hive that belongs to this object and is removed with it. Reader() is the
// registry the product reads on this host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/host_default.h"
#include "platform/utf16.h"
#else
#include "platform/sim_registry.h"
#include "support/temp_dir.h"
#endif

namespace kelvra::platform::testing {

class TestKeys {
 public:
  TestKeys();
  ~TestKeys();
  TestKeys(const TestKeys&) = delete;
  TestKeys& operator=(const TestKeys&) = delete;

  // The path of the root under the current user's hive, and of `key` below it ("" for the root).
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& key) const { return key.empty() ? root_ : root_ + "\\" + key; }

  void CreateKey(const std::string& key);
  void DeleteKey(const std::string& key);
  void SetString(const std::string& key, const std::string& name, const std::string& value, bool expand = false);
  void SetDword(const std::string& key, const std::string& name, std::uint32_t value);

  const Registry& Reader() const;

#ifdef _WIN32
  // Any value as raw bytes, for the types and shapes only the real registry holds.
  void SetRaw(const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size);
#endif

 private:
  std::string root_;
#ifndef _WIN32
  // Each write loads the file, changes it and saves it, as another program would.
  template <class Change>
  void Edit(Change change);

  kelvra::testing::TempDir dir_{"registry-contract"};
  std::string file_ = (dir_.path() / "registry.json").string();
  std::unique_ptr<Registry> reader_ = NewFileRegistry(file_);
#endif
};

#ifdef _WIN32

inline TestKeys::TestKeys()
    : root_("Software\\KelvraTest\\Run-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64())) {
  CreateKey("");
}

inline TestKeys::~TestKeys() {
  RegDeleteTreeW(HKEY_CURRENT_USER, ToWide(root_).c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KelvraTest");  // only when no other run uses it
}

inline void TestKeys::CreateKey(const std::string& key) {
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ToWide(Path(key)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &created, nullptr),
            ERROR_SUCCESS)
      << Path(key);
  RegCloseKey(created);
}

inline void TestKeys::DeleteKey(const std::string& key) {
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, ToWide(Path(key)).c_str()), ERROR_SUCCESS) << Path(key);
}

inline void TestKeys::SetRaw(const std::string& key, const std::string& name, DWORD type, const void* data,
                             DWORD size) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, ToWide(Path(key)).c_str(), ToWide(name).c_str(), type, data, size),
            ERROR_SUCCESS)
      << Path(key) << " " << name;
}

inline void TestKeys::SetString(const std::string& key, const std::string& name, const std::string& value,
                                bool expand) {
  const std::wstring text = ToWide(value);
  SetRaw(key, name, expand ? REG_EXPAND_SZ : REG_SZ, text.c_str(),
         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline void TestKeys::SetDword(const std::string& key, const std::string& name, std::uint32_t value) {
  const DWORD data = value;
  SetRaw(key, name, REG_DWORD, &data, sizeof data);
}

inline const Registry& TestKeys::Reader() const { return DefaultRegistry(); }

#else

inline TestKeys::TestKeys() : root_("Software\\KelvraTest\\Run") { CreateKey(""); }

inline TestKeys::~TestKeys() = default;  // the folder goes with the file

template <class Change>
void TestKeys::Edit(Change change) {
  auto writer = SimRegistryWriter::Load(file_);
  ASSERT_TRUE(writer.has_value()) << writer.error().message();
  change(*writer);
  ASSERT_TRUE(writer->Save().has_value());
}

inline void TestKeys::CreateKey(const std::string& key) {
  Edit([&](SimRegistryWriter& w) { w.CreateKey(Hive::kCurrentUser, Path(key)); });
}

inline void TestKeys::DeleteKey(const std::string& key) {
  Edit([&](SimRegistryWriter& w) { w.DeleteKey(Hive::kCurrentUser, Path(key)); });
}

inline void TestKeys::SetString(const std::string& key, const std::string& name, const std::string& value,
                                bool expand) {
  Edit([&](SimRegistryWriter& w) { w.SetString(Hive::kCurrentUser, Path(key), name, value, expand); });
}

inline void TestKeys::SetDword(const std::string& key, const std::string& name, std::uint32_t value) {
  Edit([&](SimRegistryWriter& w) { w.SetDword(Hive::kCurrentUser, Path(key), name, value); });
}

inline const Registry& TestKeys::Reader() const { return *reader_; }

#endif

}  // namespace kelvra::platform::testing

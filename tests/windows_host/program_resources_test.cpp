// The program's resources read back from the built installer (kelvra-installer.exe): manifest, version
// information and every icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The build machine's path of the installer, as Wine names it (its Z: drive is the root folder).
std::wstring InstallerPath() {
  std::wstring path = L"Z:" + std::wstring(KELVRA_INSTALLER_PATH);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// The image file opened for its resources only, as the shell reads a program it does not run.
class ImageResources {
 public:
  explicit ImageResources(const std::wstring& path)
      : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ImageResources() {
    if (module_) FreeLibrary(module_);
  }
  ImageResources(const ImageResources&) = delete;
  ImageResources& operator=(const ImageResources&) = delete;
  explicit operator bool() const { return module_ != nullptr; }

  // The bytes of one resource; empty when it is missing.
  std::string Bytes(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(module_, found)) : std::string();
  }

 private:
  HMODULE module_;
};

class ProgramResourcesTest : public ::testing::Test {
 protected:
  std::wstring path_ = InstallerPath();
  ImageResources image_{path_};
};

TEST_F(ProgramResourcesTest, TheManifestRunsAsInvokerWithPerMonitorAwarenessAndCommonControls6) {
  ASSERT_TRUE(image_) << GetLastError();
  const std::string manifest = image_.Bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  for (const char* part : {
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">permonitorv2,system</dpiAwareness>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(publicKeyToken="6595b64144ccf1df")",
           "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

TEST_F(ProgramResourcesTest, TheVersionInformationNamesTheProduct) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(KELVRA_PRODUCT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(major << 16 | minor));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(patch << 16));
  EXPECT_EQ(fixed->dwFileVersionMS, 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  const std::pair<const wchar_t*, std::wstring> strings[] = {
      {L"FileDescription", L"Bootstraps Kelvra Desktop Installer"},
      {L"ProductName", L"Kelvra Installer"},
      {L"ProductVersion", std::wstring(KELVRA_PRODUCT_VERSION_W)},
      {L"FileVersion", L"0.0.0.0"},
  };
  for (const auto& [name, want] : strings) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << length;
    EXPECT_EQ(std::wstring(value), want);
  }
}

#pragma pack(push, 2)
struct GroupIconEntry {  // GRPICONDIRENTRY
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResourcesTest, TheIconGroupHasEveryImageAt32Bits) {
  const std::string group = image_.Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  WORD header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1);  // icons, not cursors
  ASSERT_EQ(group.size(), 6u + header[2] * sizeof(GroupIconEntry));

  std::vector<int> sizes;
  for (WORD i = 0; i < header[2]; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    const int side = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE(side);
    sizes.push_back(side);
    EXPECT_EQ(entry.height, entry.width);
    EXPECT_EQ(entry.bitCount, 32);
    const std::string image = image_.Bytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    if (image.starts_with("\x89PNG")) {
      // Width and height are the first fields of the header chunk, big-endian; 6 is RGBA.
      const auto byte = [&](size_t at) { return static_cast<unsigned char>(image.at(at)); };
      EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), side);
      EXPECT_EQ(byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23), side);
      EXPECT_EQ(byte(24), 8);
      EXPECT_EQ(byte(25), 6);
    } else {
      BITMAPINFOHEADER bitmap;
      ASSERT_GE(image.size(), sizeof bitmap);
      std::memcpy(&bitmap, image.data(), sizeof bitmap);
      EXPECT_EQ(bitmap.biWidth, side);
      EXPECT_EQ(bitmap.biHeight, 2 * side);  // colour and mask
      EXPECT_EQ(bitmap.biBitCount, 32);
    }
    // The system makes an icon of it.
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, side, side,
                                          LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);
  }
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 64, 48, 32, 16}));
}

}  // namespace

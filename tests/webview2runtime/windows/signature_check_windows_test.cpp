// The Authenticode check against the real WinVerifyTrust and chain engine (Wine on the development
// machine), on copies of the stand-in bootstrapper signed at build time under a throw-away root:
// the chain must end at an accepted root (Microsoft's for the program's own check), a revoked
// signing certificate is refused, and the file is read through the handle held open.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/utf16.h"
#include "platform/windows/program_path.h"
#include "platform/windows/signature_check_windows.h"
#include "platform/windows/web_runtime_windows.h"
#include "support/file_text.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsOk;

namespace kelvra::platform::windows {
namespace {

namespace fs = std::filesystem;
using kelvra::testing::TempDir;

fs::path TestFolder() { return fs::path(ProgramPath()).parent_path(); }
fs::path StandIn() { return TestFolder() / "bootstrapper_stand_in.exe"; }
fs::path Signed(const char* name) { return TestFolder() / "signed" / name; }
std::string Utf8(const fs::path& path) { return *FromWide(path.wstring()); }

// The throw-away root's thumbprint, as the signing script wrote it.
CertificateThumbprint TestRoot() {
  const std::string hex = kelvra::testing::ReadFileText(Signed("test-root-sha1.txt"));
  CertificateThumbprint out{};
  for (std::size_t i = 0; i < out.size() && 2 * i + 1 < hex.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

base::Result<std::string> SignerOf(const SignatureCheck& check, const fs::path& path) {
  auto file = ReadOnlyFile::Open(Utf8(path));
  if (!file) return base::Fail(file.error());
  return check.VerifiedSigner(*file);
}

TEST(SignatureCheckTest, AnUnsignedProgramAndATextFileFailTheCheck) {
  TempDir dir("signature");
  std::ofstream(dir / "page.html") << "<html>Not Found</html>";
  for (const fs::path& path : {StandIn(), dir / "page.html"}) {
    SCOPED_TRACE(path.string());
    auto signer = SignerOf(DefaultSignatureCheck(), path);
    ASSERT_FALSE(signer) << *signer;
    EXPECT_TRUE(signer.error().message().starts_with("WinVerifyTrust: ")) << signer.error().message();
  }
}

// With the throw-away root accepted (as the tests alone do), the signer's name comes from the
// verified signature, and a file changed after signing is refused.
TEST(SignatureCheckTest, TheSignersNameComesFromTheVerifiedSignature) {
  const auto check = NewSignatureCheck({TestRoot()});
  auto publisher = SignerOf(*check, Signed("signed-publisher.exe"));
  ASSERT_THAT(publisher, IsOk());
  EXPECT_EQ(*publisher, "Microsoft Corporation");
  auto other = SignerOf(*check, Signed("signed-other.exe"));
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(*other, "Contoso Ltd");
  // One byte of its code changed after signing.
  auto tampered = SignerOf(*check, Signed("tampered.exe"));
  ASSERT_FALSE(tampered) << *tampered;
  EXPECT_TRUE(tampered.error().message().starts_with("WinVerifyTrust: ")) << tampered.error().message();
}

// A signature whose chain ends at a root that is not one of Microsoft's is refused by the program's
// check, even with the publisher's name on the certificate; the same file passes a check that
// accepts its root, so nothing else is wrong with it. Wine, unlike Windows, lets WinVerifyTrust pass
// a chain to a root the machine does not trust, so only the root's thumbprint refuses it here.
TEST(SignatureCheckTest, AChainThatEndsAtARootNotMicrosoftsIsRefused) {
  auto refused = SignerOf(DefaultSignatureCheck(), Signed("signed-publisher.exe"));
  ASSERT_FALSE(refused) << *refused;
  const std::string hex = kelvra::testing::ReadFileText(Signed("test-root-sha1.txt")).substr(0, 40);
  EXPECT_EQ(refused.error().message(),
            "the signature's chain ends at a root that is not accepted (" + hex + ")");
  EXPECT_EQ(SignerOf(*NewSignatureCheck({TestRoot()}), Signed("signed-publisher.exe")),
            "Microsoft Corporation");
  EXPECT_FALSE(SignerOf(*NewSignatureCheck({}), Signed("signed-publisher.exe")));
}

// The signing certificate is on the root's revocation list (fetched from the file its certificate
// names): the signature is refused.
TEST(SignatureCheckTest, ARevokedSigningCertificateIsRefused) {
  auto revoked = SignerOf(*NewSignatureCheck({TestRoot()}), Signed("revoked.exe"));
  ASSERT_FALSE(revoked) << *revoked;
  EXPECT_EQ(revoked.error().message(), "a certificate of the signature's chain has been revoked");
}

// The check reads the file it holds open, not whatever its path names: the folder holding the open
// file is moved away and an unsigned file put at the old path. Windows refuses to move a folder that
// holds an open file; Wine allows it, which lets the test tell the two readings apart.
TEST(SignatureCheckTest, TheFileIsReadThroughTheHandleHeldOpen) {
  TempDir dir("signature-handle");
  const fs::path folder = dir / "download";
  fs::create_directories(folder);
  fs::copy_file(Signed("signed-publisher.exe"), folder / "setup.exe");
  auto file = ReadOnlyFile::Open(Utf8(folder / "setup.exe"));
  ASSERT_THAT(file, IsOk());
  if (!MoveFileW(folder.c_str(), (dir / "moved").c_str())) GTEST_SKIP() << "the folder cannot be moved here";
  fs::create_directories(folder);
  fs::copy_file(StandIn(), folder / "setup.exe");  // unsigned

  const auto check = NewSignatureCheck({TestRoot()});
  auto signer = check->VerifiedSigner(*file);
  ASSERT_THAT(signer, IsOk());
  EXPECT_EQ(*signer, "Microsoft Corporation");
  // By its path alone, the file there now fails.
  auto by_path = SignerOf(*check, folder / "setup.exe");
  EXPECT_FALSE(by_path);
}

}  // namespace
}  // namespace kelvra::platform::windows

#include "webview2runtime/webview2runtime.h"

#include <cstdio>

#include "base/context.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "platform/private_folder.h"
#include "platform/state_files.h"
#include "webview2runtime/system_calls.h"

namespace kelvra::webview2runtime {
namespace {

// Removes a download's file and then its folder; failures are ignored.
void removeDownload(const std::string& folder, const std::string& path) {
  (void)platform::RemoveFile(path);
  (void)platform::RemoveEmptyFolder(folder);
}

base::Status checkSignature(const platform::SignatureCheck& signatures, const platform::ReadOnlyFile& file) {
  auto signer = signatures.VerifiedSigner(file);
  if (!signer)
    return base::Fail(base::Wrap("the downloaded WebView2 bootstrapper has no valid signature", signer.error()));
  if (*signer != kRuntimePublisher)
    return base::Fail(base::New("the downloaded WebView2 bootstrapper is signed by " + base::Quote(*signer) +
                                ", not by " + kRuntimePublisher));
  return {};
}

}  // namespace

base::Status Installer::InstallUsingBootstrapper() const {
  auto bootstrapper = downloadBootstrapper();
  if (!bootstrapper) return base::Fail(bootstrapper.error());
  if (auto ran = runInstaller(*bootstrapper); !ran) return base::Fail(ran.error());
  // Closed first: while open, the file cannot be deleted.
  bootstrapper->file.reset();
  removeDownload(bootstrapper->folder, bootstrapper->path);
  return {};
}

std::string Installer::safeTempDir() const {
  std::string base = machine_.host->Getenv("LOCALAPPDATA");
  if (base.empty()) base = machine_.host->Getenv("APPDATA");
  std::string dir = ".";
  if (!base.empty()) {
    dir = platform::JoinPath(base, kDownloadFolderName);
    (void)platform::MakeDirs(dir);
  }
  base::log::Info("Safe temp dir: {}", dir);
  return dir;
}

void Installer::removeEarlierDownloads(const std::string& dir) const {
  auto entries = platform::ListDir(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.is_dir || !entry.name.starts_with(kRunFolderPrefix)) continue;
    const std::string folder = platform::JoinPath(dir, entry.name);
    removeDownload(folder, platform::JoinPath(folder, kBootstrapperFileName));
  }
}

base::Status Installer::download(const std::string& path) const {
  // Removed again when it goes before it is closed.
  auto file = platform::NewFile::CreateExclusive(path);
  if (!file) return base::Fail(file.error());
  platform::HttpRequest request{.method = "GET", .url = machine_.url};
  auto fetched = machine_.http->Stream(base::Context::Background(), request,
                                       {.on_head = nullptr, .on_data = [&](std::string_view chunk) {
                                          return file->Write(chunk);
                                        }});
  if (!fetched) return fetched;
  return file->Close();
}

base::Result<Bootstrapper> Installer::downloadBootstrapper() const {
  const std::string dir = safeTempDir();
  removeEarlierDownloads(dir);
  // A folder of its own that only this user can change, so no other program can plant or swap a file
  // next to the bootstrapper or in its place.
  auto folder = platform::CreatePrivateFolder(dir, kRunFolderPrefix);
  if (!folder) return base::Fail(folder.error());
  const std::string path = platform::JoinPath(*folder, kBootstrapperFileName);

  if (auto saved = download(path); !saved) {
    removeDownload(*folder, path);
    return base::Fail(saved.error());
  }

  Bootstrapper bootstrapper{.folder = *folder, .path = path};
  auto opened = platform::ReadOnlyFile::Open(path);
  if (!opened) {
    removeDownload(*folder, path);
    return base::Fail(opened.error());
  }
  bootstrapper.file.emplace(std::move(*opened));
  if (auto signed_ = checkSignature(*machine_.signatures, *bootstrapper.file); !signed_) {
    bootstrapper.file.reset();
    removeDownload(*folder, path);
    return base::Fail(signed_.error());
  }
  return bootstrapper;
}

base::Status Installer::runInstaller(const Bootstrapper& bootstrapper) const {
  auto ran = ShellExecuteAndWait(*machine_.shell, 0, "runas", bootstrapper.path, "",
                                 machine_.host->Getenv("LOCALAPPDATA"), platform::kSwShowNormal);
  if (!ran) {
    std::fputs((ran.error().message() + "\n").c_str(), stdout);
    std::fflush(stdout);
    return base::Fail(ran.error());
  }
  return {};
}

}  // namespace kelvra::webview2runtime

// Installing the web runtime (WebView2) with Microsoft's bootstrapper: download it into a fresh private
// folder, check that Microsoft signed it, run it elevated and wait for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/http.h"
#include "platform/shell_execute.h"
#include "platform/signature_check.h"

namespace kelvra::webview2runtime {

inline constexpr const char* kBootstrapperURL = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr const char* kBootstrapperFileName = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr const char* kDownloadFolderName = "Webview2RuntimeInstaller";
// The name a bootstrapper's signing certificate must carry.
inline constexpr const char* kRuntimePublisher = "Microsoft Corporation";
// Each download gets a folder of its own inside the download folder, named this and random digits.
inline constexpr const char* kRunFolderPrefix = "run-";

// What the bootstrapper's download and run take from the machine. All must outlive the Installer.
struct Machine {
  const platform::HostFacts* host = nullptr;  // LOCALAPPDATA and APPDATA
  std::shared_ptr<platform::HttpClient> http;
  const platform::ShellExecutor* shell = nullptr;
  const platform::SignatureCheck* signatures = nullptr;
  std::string url = kBootstrapperURL;
};

// A downloaded bootstrapper that passed the signature check. It stays open, with writing, renaming and
// deleting denied to everyone (Windows), from the check until its run has ended, so the program that
// runs is the one that was checked.
struct Bootstrapper {
  std::string folder;  // the fresh private folder that holds it
  std::string path;
  std::optional<platform::ReadOnlyFile> file;
};

class Installer {
 public:
  explicit Installer(Machine machine) : machine_(std::move(machine)) {}

  // Downloads, checks and runs the bootstrapper, then deletes it. No error means it was installed; a
  // bootstrapper that ran to its end counts as success whatever its exit code.
  base::Status InstallUsingBootstrapper() const;

  // The download folder: "Webview2RuntimeInstaller" in LOCALAPPDATA, else in APPDATA, created when
  // missing (a failure shows when the file is created); "." when neither variable is set.
  std::string safeTempDir() const;

  // Downloads the bootstrapper into a fresh private folder inside the download folder and checks its
  // signature. Whatever the reply's status, its body is saved and checked; a file that fails the check
  // is deleted, with its folder, and never run. Folders that earlier downloads left are removed first.
  base::Result<Bootstrapper> downloadBootstrapper() const;

  // Runs the bootstrapper elevated ("runas", shown normally, in LOCALAPPDATA) and waits for it. On
  // error prints the error's text on standard output; the file is left in place.
  base::Status runInstaller(const Bootstrapper& bootstrapper) const;

 private:
  void removeEarlierDownloads(const std::string& dir) const;
  // Saves the reply to a GET of the download link as a new file at `path`, whatever its status; on
  // failure the file is gone (its folder is the caller's).
  base::Status download(const std::string& path) const;

  Machine machine_;
};

}  // namespace kelvra::webview2runtime

// Stand-ins for the web-runtime parts of the host: the runtime's version query, the shell's
// run-and-wait, the signature check and message boxes. Each records what it was asked.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/shell_execute.h"
#include "platform/signature_check.h"
#include "platform/web_runtime.h"

namespace kelvra::webview2runtime::testing {

class FakeRuntime final : public platform::WebRuntimeQuery {
 public:
  base::Result<std::string> version = std::string("120.0.2210.91");
  // Compares the installed version with the minimum; compareCalls records the pairs asked.
  base::Result<int> comparison = 1;
  mutable std::vector<std::pair<std::string, std::string>> compareCalls;

  base::Result<std::string> AvailableBrowserVersion() const override { return version; }
  base::Result<int> CompareBrowserVersions(std::string_view a, std::string_view b) const override {
    compareCalls.emplace_back(a, b);
    return comparison;
  }
};

// Records each call with the texts as UTF-8 (empty when absent) and answers with `outcome`/`instApp`.
class FakeShell final : public platform::ShellExecutor {
 public:
  struct Call {
    platform::ShellExecuteInfo info;
    bool fileExisted = false;
  };
  platform::ShellExecuteOutcome outcome{.wait = platform::ShellWait::kEnded};
  std::intptr_t instApp = 42;
  // Runs during the call, as the started program would; may look at the file being run.
  std::function<void(const platform::ShellExecuteInfo&)> during;
  mutable std::vector<Call> calls;

  platform::ShellExecuteOutcome ExecuteAndWait(platform::ShellExecuteInfo& info) const override {
    if (during) during(info);
    info.instApp = instApp;
    calls.push_back({info});
    return outcome;
  }
};

// Signs by content: a file whose bytes are a key of `signers` is signed by that key's value; any other
// file is unsigned. `during` runs while the file is being checked.
class FakeSignatures final : public platform::SignatureCheck {
 public:
  std::vector<std::pair<std::string, std::string>> signers;
  std::function<void(const platform::ReadOnlyFile&)> during;
  mutable std::vector<std::string> checked;  // the contents checked

  base::Result<std::string> VerifiedSigner(const platform::ReadOnlyFile& file) const override {
    if (during) during(file);
    auto reopened = platform::ReadOnlyFile::Open(file.Path());
    if (!reopened) return base::Fail(reopened.error());
    std::string content;
    char buffer[4096];
    for (;;) {
      auto n = reopened->Read(buffer);
      if (!n) return base::Fail(n.error());
      if (*n == 0) break;
      content.append(buffer, *n);
    }
    checked.push_back(content);
    for (const auto& [bytes, signer] : signers)
      if (bytes == content) return signer;
    return base::Fail(base::New("No signature was present in the subject."));
  }
};

class FakeDialogs final : public platform::MessageBoxes {
 public:
  struct Shown {
    std::wstring message, caption;
    unsigned flags;
  };
  mutable std::vector<Shown> shown;
  int Show(const std::wstring& message, const std::wstring& caption, unsigned flags) const override {
    shown.push_back({message, caption, flags});
    return 1;  // IDOK
  }
};

}  // namespace kelvra::webview2runtime::testing

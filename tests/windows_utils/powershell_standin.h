// The PowerShell stand-in (powershell_standin.cpp) for one test: its folder, which holds nothing else,
// first on PATH, so the runner finds it as it finds the real "powershell.exe"; its arguments recorded
// in a file of the test's own folder. The folder is compiled in as KELVRA_PS_STANDIN_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"

namespace kelvra::testing {

#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// A path as UTF-8, for scripts and environment variables.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The value of PATH with `first` in front of the current one.
inline std::string PathWith(const std::filesystem::path& first) {
  const char* old = std::getenv("PATH");
  return Utf8(first) + kPathListSeparator + (old ? old : "");
}

class PowerShellStandIn {
 public:
  // `work_dir` is the test's own folder; the stand-in writes its arguments there.
  explicit PowerShellStandIn(const std::filesystem::path& work_dir)
      : args_file_(work_dir / "standin-args.txt"),
        script_file_(work_dir / "standin-script.txt"),
        path_("PATH", PathWith(Dir()).c_str()),
        args_env_("KELVRA_PS_STANDIN_ARGS", Utf8(args_file_).c_str()) {}

  // The stand-in's folder. Under Wine the build tree's path has no drive letter; made absolute it
  // gets the drive that maps the Linux root, as PATH entries need one.
  static std::filesystem::path Dir() { return std::filesystem::absolute(KELVRA_PS_STANDIN_DIR); }

  // The arguments of the latest run, in order.
  std::vector<std::string> RecordedArgs() const {
    std::ifstream in(args_file_, std::ios::binary);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  // From now on every run executes `script` (the stand-in's language) instead of its decoded command.
  void AnswerEveryRunWith(std::string_view script) {
    std::ofstream(script_file_, std::ios::binary) << script;
    if (!script_env_) script_env_.emplace("KELVRA_PS_STANDIN_SCRIPT", Utf8(script_file_).c_str());
  }

 private:
  std::filesystem::path args_file_, script_file_;
  ScopedEnv path_, args_env_;
  std::optional<ScopedEnv> script_env_;
};

}  // namespace kelvra::testing

// The command line of kelvra-service:
//   kelvra-service --state DIR [--port N] [--environment dev|prod|stg] [--api-key KEY] [--windows-setup EXE]
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::kelvra_service {

inline constexpr std::uint16_t kDefaultPort = 48443;

struct Options {
  std::filesystem::path state_dir;
  std::uint16_t port = kDefaultPort;  // 0: any free port
  std::string environment = "dev";
  std::string api_key;  // the build's analytics project key unless given
  // The Windows build of kelvra-sim-setup: setup programs are served as copies of it carrying their
  // app's install order, for a Windows machine (a Wine prefix); empty: shell scripts for this host.
  std::filesystem::path windows_setup;
};

inline constexpr const char* kUsage =
    "usage: kelvra-service --state DIR [--port N] [--environment dev|prod|stg] [--api-key KEY] [--windows-setup EXE]";

// The options of `args` (without the program name); an unknown or malformed argument is an error.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace kelvra::kelvra_service

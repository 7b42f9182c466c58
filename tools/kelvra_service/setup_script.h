// The setup program the local service serves for an app offered as one: on Linux a small shell
// script that runs kelvra-sim-setup with the app's name and version and passes its own arguments on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvra::kelvra_service {

// `text` as one single-quoted word of the POSIX shell, whatever it holds.
std::string ShellQuote(std::string_view text);

struct SetupProgramSpec {
  std::filesystem::path sim_setup;  // absolute path of kelvra-sim-setup
  std::string name, version, publisher;
};

// "#!/bin/sh" and one exec line: kelvra-sim-setup install --name ... --version ... --publisher ... "$@".
std::string SetupScript(const SetupProgramSpec& spec);

}  // namespace kelvra::kelvra_service

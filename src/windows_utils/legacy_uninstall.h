// Removing an app's legacy setup-program install once its package has been installed: the uninstall
// command the old setup program registered is run, hidden, to its end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "checklist/run_step.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace kelvra::windows_utils {

// A program and its arguments, ready to start.
struct UninstallCommand {
  std::string program;  // a path, or a bare name looked up through PATH
  std::vector<std::string> args;
};

// Runs the app's registered uninstaller when the uninstall list has an entry for it, and waits without
// a time limit until it ends. No entry is not an error ("Skipped"). A failure to prepare or start the
// uninstaller, or a non-zero exit, is returned as "uninstalling <app>: <cause>". With a null step
// nothing is reported.
base::Status UninstallWin32AppIfInstalled(const platform::Registry& registry,
                                                        const platform::ProcessLauncher& launcher,
                                                        std::string_view appName, checklist::RunStep* step);

// The program and arguments of a registered uninstall command line, split as Windows splits command
// lines. No silent switch is added: a quiet uninstall command is silent by itself.
base::Result<UninstallCommand> uninstallCommand(std::string_view commandLine);

}  // namespace kelvra::windows_utils

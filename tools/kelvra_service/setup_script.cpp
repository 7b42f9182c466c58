/*
 * Builds the shell script served as a setup program, quoting every interpolated value so names
 * with spaces or quotes reach kelvra-sim-setup as single arguments.
 */
#include "kelvra_service/setup_script.h"

namespace kelvra::kelvra_service {

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // For example, it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";  // close the quote, an escaped quote, open again
    else
      out += c;
  }
  return out + "'";
}

std::string SetupScript(const SetupProgramSpec& spec) {
  return "#!/bin/sh\n# A setup program of the simulated machine.\nexec " +
         ShellQuote(spec.sim_setup.string()) + " install --name " + ShellQuote(spec.name) + " --version " +
         ShellQuote(spec.version) + " --publisher " + ShellQuote(spec.publisher) + " \"$@\"\n";
}

}  // namespace kelvra::kelvra_service

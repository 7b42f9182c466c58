/*
 * Turns the argument list into Options by reading it two at a time as flag and value, checking
 * each value as it goes; defaults come from Options and the API key from the build's config. Only
 * --state is required.
 */
#include "kelvra_service/options.h"

#include <charconv>

#include "channels/online.h"
#include "config/config.h"

namespace kelvra::kelvra_service {

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  options.api_key = config::AnalyticsProjectKey();
  bool have_state = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every flag takes a value, so a flag in last position, even a known one, fails here.
    if (i + 1 >= args.size()) return base::Fail(base::New("unknown argument or missing value: " + arg));
    const std::string& value = args[++i];
    if (arg == "--state") {
      if (value.empty()) return base::Fail(base::New("--state needs a folder"));
      options.state_dir = value;
      have_state = true;
    } else if (arg == "--port") {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // Accepts only a whole decimal number: "80x", "" and "70000" fail, while 0 passes.
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535)
        return base::Fail(base::New("--port needs a number from 0 to 65535, not " + value));
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--environment") {
      // Checked against the known environments here, so an unknown name fails at parse time.
      if (!channels::LookupEnvironment(value)) return base::Fail(base::New("unknown environment: " + value));
      options.environment = value;
    } else if (arg == "--api-key") {
      if (value.empty()) return base::Fail(base::New("--api-key needs a key"));
      options.api_key = value;
    } else if (arg == "--windows-setup") {
      if (value.empty()) return base::Fail(base::New("--windows-setup needs a program"));
      options.windows_setup = value;
    } else {
      return base::Fail(base::New("unknown argument: " + arg));
    }
  }
  if (!have_state) return base::Fail(base::New("--state DIR is required"));
  return options;
}

}  // namespace kelvra::kelvra_service

// Linux facts. The Windows-only questions (known folders, UI languages, locale names) are answered from
// the XDG variables and the usual locale variables, so a developer's session behaves like a Windows user.
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/host_default.h"
#include "platform/sim_registry.h"
#include "platform/errors.h"

namespace kelvra::platform {
namespace {

// Unset and empty variables both come back as the empty string, so callers test only empty().
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "de_DE.UTF-8@euro" -> "de-DE"; "C" and "POSIX" name no language.
std::string LocaleNameFromPosix(std::string v) {
  if (auto at = v.find('@'); at != std::string::npos) v.erase(at);
  if (auto dot = v.find('.'); dot != std::string::npos) v.erase(dot);
  if (v == "C" || v == "POSIX") return "";
  for (char& c : v)
    if (c == '_') c = '-';
  return v;
}

// Every answer is read afresh from uname, the environment or /etc/default/locale on each call;
// nothing is cached.
class PosixHostFacts final : public HostFacts {
 public:
  base::Result<Machine> NativeMachine() const override {
    utsname u{};
    if (uname(&u) != 0) return base::Fail(base::Make<platform::ErrnoError>(errno));
    std::string m = u.machine;
    if (m == "x86_64") return Machine::kAmd64;
    if (m == "aarch64" || m == "arm64") return Machine::kArm64;
    // Matches i386 through i686: "i686" has four characters, starts with 'i' and ends in "86".
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return Machine::kI386;
    return base::Fail(base::New("unknown machine " + m));
  }

  // Fields stay at OsVersion's defaults when uname fails or the release stops early: "5.15" gives
  // 5 and 15, then the terminating NUL ends the loop with build untouched.
  OsVersion Version() const override {
    OsVersion v;
    utsname u{};
    if (uname(&u) != 0) return v;
    // "6.1.0-18-amd64" -> 6, 1, 0
    std::uint32_t* parts[] = {&v.major, &v.minor, &v.build};
    const char* p = u.release;
    for (auto* part : parts) {
      char* end = nullptr;
      unsigned long n = std::strtoul(p, &end, 10);
      if (end == p) break;
      *part = static_cast<std::uint32_t>(n);
      if (*end != '.') break;
      p = end + 1;
    }
    return v;
  }

  // Checked in order: LOCALAPPDATA, XDG_DATA_HOME, then HOME, where HOME=/home/u gives
  // /home/u/.local/share.
  base::Result<std::string> LocalAppDataFolder() const override {
    if (auto v = Env("LOCALAPPDATA"); !v.empty()) return v;
    if (auto v = Env("XDG_DATA_HOME"); !v.empty()) return v;
    if (auto home = Env("HOME"); !home.empty()) return home + "/.local/share";
    return base::Fail(base::New("no local application data folder"));
  }

  std::string Getenv(const std::string& name) const override { return Env(name.c_str()); }

  // LANGUAGE is a colon list in preference order, and entries naming no language are skipped:
  // "fr_FR:C::en" gives fr-FR, then en.
  base::Result<std::vector<std::string>> PreferredUILanguages() const override {
    std::vector<std::string> out;
    if (auto language = Env("LANGUAGE"); !language.empty()) {
      std::size_t start = 0;
      while (start <= language.size()) {
        auto end = language.find(':', start);
        auto name = LocaleNameFromPosix(language.substr(start, end - start));
        if (!name.empty()) out.push_back(name);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    if (out.empty()) {
      // Only the first of these that is set counts; if it is C or POSIX the list stays empty and
      // the call fails without trying the rest.
      for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = Env(var); !v.empty()) {
          if (auto name = LocaleNameFromPosix(v); !name.empty()) out.push_back(name);
          break;
        }
      }
    }
    if (out.empty()) return base::Fail(base::New("no preferred UI language"));
    return out;
  }

  base::Result<std::string> UserDefaultLocaleName() const override {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      if (auto v = Env(var); !v.empty()) {
        auto name = LocaleNameFromPosix(v);
        // A set variable naming no language ends the search instead of falling through to the next
        // one.
        if (name.empty()) break;
        return name;
      }
    }
    return base::Fail(base::New("no user locale"));
  }

  // A missing file reads as no lines and so gives the failure; a LANG line naming no language is
  // passed over for later ones.
  base::Result<std::string> SystemDefaultLocaleName() const override {
    std::ifstream in("/etc/default/locale");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("LANG=", 0) == 0) {
        std::string v = line.substr(5);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (auto name = LocaleNameFromPosix(v); !name.empty()) return name;
      }
    }
    return base::Fail(base::New("no system locale"));
  }
};

}  // namespace

// Built once on first use; a function-local static is initialized thread-safely.
const HostFacts& DefaultHostFacts() {
  static const PosixHostFacts facts;
  return facts;
}

const Registry& DefaultRegistry() {
  // The variable is read once, at first use, so later changes to it are not seen.
  static const std::unique_ptr<Registry> registry = NewFileRegistry(Env(kSimRegistryVariable));
  return *registry;
}

}  // namespace kelvra::platform

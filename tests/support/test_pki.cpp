#include "support/test_pki.h"

#include <cstdlib>

#include "dev_pki/dev_pki.h"

namespace kelvra::testing {

TestPki::TestPki(const std::vector<std::string>& dns_names, std::chrono::hours validity) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvra-pki-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp " + pattern + " failed";
    return;
  }
  dir_ = pattern;
  const dev_pki::PkiFiles files = dev_pki::PkiFilesIn(dir_);
  ca_cert_ = files.ca_cert;
  server_cert_ = files.server_cert;
  server_key_ = files.server_key;
  if (auto written = dev_pki::WritePki(files, {.ca_name = "Kelvra Test CA", .dns_names = dns_names, .validity = validity}); !written)
    error_ = written.error().message();
}

TestPki::~TestPki() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace kelvra::testing

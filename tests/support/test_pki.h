// A throw-away certificate authority and a server certificate for 127.0.0.1 (and chosen host names), written as PEM files
// into a fresh temporary folder that is removed again with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvra::testing {

class TestPki {
 public:
  // Generates everything; ok() tells whether it worked. The server certificate names 127.0.0.1 and
  // any `dns_names`; the certificates end `validity` from now (a negative one: they have expired).
  explicit TestPki(const std::vector<std::string>& dns_names = {},
                   std::chrono::hours validity = std::chrono::hours(24));
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::filesystem::path& ca_cert() const { return ca_cert_; }          // trust anchor
  const std::filesystem::path& server_cert() const { return server_cert_; }  // subjectAltName IP:127.0.0.1
  const std::filesystem::path& server_key() const { return server_key_; }

 private:
  std::filesystem::path dir_, ca_cert_, server_cert_, server_key_;
  std::string error_;
};

}  // namespace kelvra::testing

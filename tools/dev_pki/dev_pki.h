// A development certificate authority and a server certificate for 127.0.0.1 (and chosen host names),
// written as PEM files: the CA certificate is the trust anchor clients are given, the server
// certificate and its key are what a loopback HTTPS server presents. The CA's own key is never
// written, so nothing else can be signed with it later. Development and test use only.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::dev_pki {

struct PkiFiles {
  std::filesystem::path ca_cert;      // trust anchor
  std::filesystem::path server_cert;  // subjectAltName IP:127.0.0.1 and the DNS names
  std::filesystem::path server_key;   // private key, mode 0600
};

// "ca.pem", "server.pem" and "server.key" in `dir`.
PkiFiles PkiFilesIn(const std::filesystem::path& dir);

struct PkiOptions {
  std::string ca_name = "Kelvra Development CA";
  std::vector<std::string> dns_names;  // besides IP:127.0.0.1
  std::chrono::hours validity{24};
};

// Generates a fresh CA and server certificate and writes the three files, replacing existing ones.
base::Status WritePki(const PkiFiles& files, const PkiOptions& options);

// True when the three files exist, the key matches the server certificate and the certificate stays
// valid for at least `margin` more.
bool PkiUsable(const PkiFiles& files, std::chrono::hours margin);

}  // namespace kelvra::dev_pki

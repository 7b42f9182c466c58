// A loopback server standing in for the bootstrapper's download link: the link's path answers with a
// redirect to the file, which answers with the status and body a test chose. HTTPS with a throw-away
// certificate authority on Linux; plain HTTP on Windows, where the test build has no TLS server.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "support/loopback_server.h"
#ifndef _WIN32
#include "support/scoped_env.h"
#include "support/test_pki.h"
#endif

namespace kelvra::webview2runtime::testing {

inline constexpr const char* kLinkPath = "/fwlink/p/";
inline constexpr const char* kFilePath = "/download/MicrosoftEdgeWebview2Setup.exe";

class BootstrapperServer {
 public:
  BootstrapperServer() {
    namespace http = kelvra::testing::http;
#ifdef _WIN32
    server_ = std::make_unique<kelvra::testing::LoopbackServer>();
#else
    // The client reads its trust anchors from these when it is made.
    ca_bundle_ = std::make_unique<kelvra::testing::ScopedEnv>("CURL_CA_BUNDLE", pki_.ca_cert().c_str());
    cert_file_ = std::make_unique<kelvra::testing::ScopedEnv>("SSL_CERT_FILE", pki_.ca_cert().c_str());
    server_ = std::make_unique<kelvra::testing::LoopbackServer>(pki_.server_cert(), pki_.server_key());
#endif
    server_->server().Get(kLinkPath, [this](const http::Request&, http::Response& res) {
      res.status = 302;
      res.set_header("Location", server_->Url(kFilePath));
    });
    server_->server().Get(kFilePath, [this](const http::Request&, http::Response& res) {
      auto [status, body] = Reply();
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }
  ~BootstrapperServer() { server_->Stop(); }

  bool Start() { return server_->Start(); }
  // The download link as the installer asks for it.
  std::string LinkUrl() const { return server_->Url(std::string(kLinkPath) + "?LinkId=2124703"); }
  // Requests that reached the server, redirects included.
  int Requests() { return server_->Requests(); }

  void Serve(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
  }

 private:
  std::pair<int, std::string> Reply() {
    std::lock_guard lk(mu_);
    return {status_, body_};
  }

#ifndef _WIN32
  kelvra::testing::TestPki pki_;
  std::unique_ptr<kelvra::testing::ScopedEnv> ca_bundle_, cert_file_;
#endif
  std::unique_ptr<kelvra::testing::LoopbackServer> server_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
};

}  // namespace kelvra::webview2runtime::testing

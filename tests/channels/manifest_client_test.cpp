/*
 * Runs the manifest client against a loopback TLS server whose handler records every POST and
 * answers with a status and body set by the test. Each test can therefore check both what was sent
 * and how the answer became a result or an error. SetUp points the CA bundle variables at the test
 * PKI, and the handler and test thread share status_, body_, hang_ and seen_ under mu_. With hang_
 * set, the handler blocks until the server stops, so the deadline, stall and cancellation tests
 * see a request that never gets an answer. Errors are also passed through FailureDetails for the
 * manifest stage to check reason, domain and code.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/connect_proxy.h"
#include "support/fake_host.h"
#include "channels/manifest.h"
#include "config/config.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/test_pki.h"
#include "tracking/errors.h"
#include "tracking/failure.h"
#include "windows_utils/runtime_helpers.h"
#include "platform/errors.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::channels {
namespace {

using namespace std::chrono_literals;
using base::Context;
using base::Error;
using kelvra::testing::ConnectProxy;
using kelvra::testing::LoopbackServer;
using kelvra::testing::ScopedEnv;
using kelvra::testing::TestPki;


// The host's client, fresh for every call.
std::shared_ptr<platform::HttpClient> NewClient() { return platform::NewHttpClient(); }

// The smallest successful answer: type "supported" with one app. Tests use it wherever they need
// the exchange to succeed.
constexpr const char* kOneApp =
    R"({"title":"t","type":"supported","apps":[{"appName":"Kelvra","appVersion":"2.0.0","msixSize":5}]})";

// A machine that answers the questions the request asks.
struct Machine : kelvra::testing::FakeHost {
  // One language fills the UI language list and both locales, so two hosts differ only in
  // architecture and that language.
  Machine(platform::Machine arch, const std::string& language) {
    machine = arch;
    ui_languages = std::vector<std::string>{language};
    user_locale = language;
    system_locale = language;
  }
};

// One request as the handler saw it, copied under mu_ so the test thread can read it later.
struct SeenRequest {
  std::string method, path, content_type, accept, body;
};

class ManifestClientTest : public ::testing::Test {
 protected:
  // The ASSERT stops the test if the PKI could not be built. The two variables are set before any
  // client exists, so a client made later trusts the test CA. env_ keeps them alive for the whole
  // fixture.
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    env_.push_back(std::make_unique<ScopedEnv>("CURL_CA_BUNDLE", pki_.ca_cert().c_str()));
    env_.push_back(std::make_unique<ScopedEnv>("SSL_CERT_FILE", pki_.ca_cert().c_str()));

    server_ = std::make_unique<LoopbackServer>(pki_.server_cert(), pki_.server_key());
    // The handler is registered before Start so no request can arrive unhandled. Each request is
    // recorded before deciding whether to hang.
    server_->server().Post(std::string(kManifestPath), [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lk(mu_);
      seen_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.get_header_value("Accept"),
                       req.body});
      // The lock is released before blocking, so Reply and Seen on the test thread are not stuck
      // behind a hanging handler. WaitForStop returns once TearDown stops the server.
      if (hang_) {
        lk.unlock();
        server_->WaitForStop();
        return;
      }
      // Status and body are read under the same lock Reply writes them with. An empty body sends
      // no content, which the 204 case relies on.
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, "application/json");
    });
    ASSERT_TRUE(server_->Start());
    item_.BaseApiUrl = "127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    // Stopping the server also releases any handler still waiting in WaitForStop.
    if (server_) server_->Stop();
  }

  void Reply(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy so callers can inspect it without holding mu_.
  std::vector<SeenRequest> Seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

  TestPki pki_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<LoopbackServer> server_;
  EnvConfigItem item_;
  // The default host for tests that do not vary the machine: amd64 with en-US.
  const Machine host_{platform::Machine::kAmd64, "en-US"};
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  bool hang_ = false;
  std::vector<SeenRequest> seen_;
};

TEST_F(ManifestClientTest, ComputesTheEndpointFromTheEnvironmentHost) {
  EnvConfigItem item;
  item.BaseApiUrl = "api.example.test";
  EXPECT_EQ(computeManifestURL(item), "https://api.example.test/api/v3/getDesktopInstallerManifest");
}

// Each case sends a different host and locale and reads back the last recorded request. arm64 maps
// to "arm64" and amd64 maps to "x64".
TEST_F(ManifestClientTest, SendsTheMachineDescriptionWithTwoHeaders) {
  // The locale is the one the program settled on, sent as given: the machine's own language (which
  // would negotiate to something else) plays no part.
  struct Case {
    platform::Machine machine;
    const char* language;
    const char* architecture;
    const char* locale;
  };
  const Case cases[] = {
      {platform::Machine::kArm64, "zh-Hant-TW", "arm64", "zh-TW"},
      {platform::Machine::kAmd64, "de-AT", "x64", "fr-FR"},
  };
  for (const auto& c : cases) {
    Reply(200, kOneApp);
    const Machine host(c.machine, c.language);
    auto r = GetDesktopInstallers(item_, Context::Background(), NewClient, host, c.locale);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->Type, "supported");

    const SeenRequest seen = Seen().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/v3/getDesktopInstallerManifest");
    EXPECT_EQ(seen.content_type, "application/json");
    EXPECT_EQ(seen.accept, "application/json");
    // The body is compared byte for byte, so member order, the empty title and the locale all
    // matter. The locale is c.locale, not the host's language. The osVersion literal is the same
    // for both machines.
    EXPECT_EQ(seen.body, std::string(R"({"title":"","platform":"win32","architecture":")") + c.architecture +
                             R"(","osVersion":"1483145226.10.0.22631","locale":")" + c.locale +
                             R"(","installerVersion":")" + config::Version() + R"("})");
  }

  // A 201 also succeeds. The sent body must equal EncodeManifestRequest of manifestRequest, which
  // ties GetDesktopInstallers to those two functions.
  Reply(201, kOneApp);
  ASSERT_TRUE(GetDesktopInstallers(item_, Context::Background(), NewClient, host_, "ko-KR").has_value());
  EXPECT_EQ(Seen().back().body, EncodeManifestRequest(manifestRequest(host_, "ko-KR")));
}

// One exchange with the server: the status and body to answer with, then the expected message and
// its classification for the manifest stage.
struct ExchangeCase {
  const char* name;
  int status;
  std::string body;
  // Expected outcome: an empty prefix means success.
  std::string message;  // the whole message, or its beginning when `prefix_only`
  bool prefix_only;
  const char* reason;  // classification in the "manifest" stage
  const char* domain;
  const char* code;
};

TEST_F(ManifestClientTest, EveryAnswerGivesTheSpecifiedResultAndClassification) {
  // The long error body is 1023 + 2 + 3000 = 4025 bytes. The excerpt keeps 1024 bytes at most, and
  // the two-byte character would occupy bytes 1024 and 1025, so it is cut after 1023 'e's. The
  // huge error body is not read to its end, so its size is reported as "more than"
  // kMaxManifestBody.
  const ExchangeCase cases[] = {
      {"ok", 200, kOneApp, "", false, "", "", ""},
      {"created", 201, kOneApp, "", false, "", "", ""},
      {"no apps member", 200, R"({"type":"supported"})", "", false, "", "", ""},
      {"no content", 204, "", "http error 204: unexpected status code: 204, body: ", false, "http_error", "http", "204"},
      {"unavailable", 503, "try later", "http error 503: unexpected status code: 503, body: try later", false,
       "http_error", "http", "503"},
      {"not found", 404, R"({"type":"supported"})",
       R"(http error 404: unexpected status code: 404, body: {"type":"supported"})", false, "http_error", "http",
       "404"},
      {"other type", 200, R"({"type":"unsupported","apps":[]})", "unknown response type: unsupported", false,
       "unknown", "unknown", "unknown"},
      {"type in other case", 200, R"({"type":"Supported"})", "unknown response type: Supported", false, "unknown",
       "unknown", "unknown"},
      {"no type", 200, R"({"apps":[]})", "unknown response type: ", false, "unknown", "unknown", "unknown"},
      {"size as text", 200, R"({"type":"supported","apps":[{"zipSize":"12"}]})",
       "failed to unmarshal response JSON: ", true, "decoding_failed", "json", "type_error"},
      {"size as fraction", 200, R"({"type":"supported","apps":[{"exeSize":1.5}]})",
       "failed to unmarshal response JSON: ", true, "decoding_failed", "json", "type_error"},
      {"not json", 200, "<html>busy</html>", "failed to unmarshal response JSON: ", true, "decoding_failed", "json",
       "syntax_error"},
      {"cut-off json", 200, R"({"type":"supp)", "failed to unmarshal response JSON: ", true, "decoding_failed",
       "json", "syntax_error"},
      {"huge body", 200, std::string(kMaxManifestBody + 1, ' '), "failed to read response body: ", true, "unknown",
       "unknown", "unknown"},
      // The decoder quotes the token it stopped in; the message keeps only its beginning.
      {"huge unterminated text", 200, R"({"type":")" + std::string(100000, 'a') + "\x01",
       "failed to unmarshal response JSON: ", true, "decoding_failed", "json", "syntax_error"},
      // Error bodies are quoted only as far as a short excerpt, cut before a character that would not fit.
      {"long error body", 502, std::string(1023, 'e') + "\u00e9" + std::string(3000, 'f'),
       "http error 502: unexpected status code: 502, body: " + std::string(1023, 'e') + "\u2026 (4025 bytes)", false,
       "http_error", "http", "502"},
      {"huge error body", 500, std::string(kMaxManifestBody + 1, 'e'),
       "http error 500: unexpected status code: 500, body: " + std::string(1024, 'e') + "\u2026 (more than " +
           std::to_string(kMaxManifestBody) + " bytes)",
       false, "http_error", "http", "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.status, c.body);
    // sendPost is called directly with the computed URL, so each case tests one exchange without
    // GetDesktopInstallers around it.
    auto r = sendPost(Context::Background(), computeManifestURL(item_), manifestRequest(host_, "en-US"), NewClient);
    if (c.message.empty()) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r->Type, "supported");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    const Error& err = r.error();
    // No case may produce a message of 2048 bytes or more, even the huge or unterminated bodies.
    EXPECT_LT(err.message().size(), 2048u) << "messages travel into logs and telemetry";
    if (c.prefix_only) {
      EXPECT_TRUE(err.message().starts_with(c.message)) << err.message();
      EXPECT_GT(err.message().size(), c.message.size()) << "the cause follows the prefix";
    } else {
      EXPECT_EQ(err.message(), c.message);
    }
    // Only HTTP errors carry a status code, and it must equal the status the server sent.
    if (auto* http = err.as<tracking::HTTPError>()) {
      EXPECT_EQ(http->StatusCode, c.status);
    }
    // Reason, domain and code come from the error alone, for example "http_error", "http" and
    // "503" for the unavailable case.
    tracking::Details d = tracking::FailureDetails(err, tracking::StageManifest);
    EXPECT_EQ(d.FailureReason.str(), c.reason);
    EXPECT_EQ(d.ErrorDomain, c.domain);
    EXPECT_EQ(d.ErrorCode, c.code);
  }
}

// The factory is called once per call. A null factory and a factory returning a null client both
// fail with "no HTTP client" before anything is sent. That is why the server has seen exactly two
// requests at the end.
TEST_F(ManifestClientTest, AsksThroughTheGivenClientFactoryOnly) {
  Reply(200, kOneApp);
  int made = 0;
  const platform::HttpClientFactory counting = [&] {
    ++made;
    return platform::NewHttpClient();
  };
  ASSERT_TRUE(GetDesktopInstallers(item_, Context::Background(), counting, host_, "en-US").has_value());
  ASSERT_TRUE(GetDesktopInstallers(item_, Context::Background(), counting, host_, "en-US").has_value());
  EXPECT_EQ(made, 2) << "a fresh client for every call";

  const platform::HttpClientFactory none[] = {nullptr, [] { return std::shared_ptr<platform::HttpClient>(); }};
  for (const auto& factory : none) {
    auto r = GetDesktopInstallers(item_, Context::Background(), factory, host_, "en-US");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "HTTP POST request failed: no HTTP client");
  }
  EXPECT_EQ(Seen().size(), 2u);
}

// Checks that decoded fields reach the result, including the numeric msixSize.
TEST_F(ManifestClientTest, TheSuccessfulAnswerIsDecoded) {
  Reply(200, kOneApp);
  auto r = sendPost(Context::Background(), computeManifestURL(item_), manifestRequest(host_, "en-US"), NewClient);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Title, "t");
  ASSERT_EQ(r->Apps.size(), 1u);
  EXPECT_EQ(r->Apps[0].AppName, "Kelvra");
  EXPECT_EQ(r->Apps[0].AppVersion, "2.0.0");
  EXPECT_EQ(r->Apps[0].MsixSize, 5);
}

// Each bad byte run and each lone surrogate escape becomes one U+FFFD, and the decode still
// succeeds. The valid surrogate pair in the second app combines into a single code point.
TEST_F(ManifestClientTest, BadTextInAStringDecodesAsReplacementCharactersNotAFailure) {
  // A Latin-1 byte, a three-byte sequence cut short, and lone surrogate escapes of both halves.
  Reply(200, "{\"title\":\"Caf\xe9 \xe2\x82!\",\"type\":\"supported\",\"apps\":["
             "{\"appName\":\"Kelvra \\udc00Notes\\ud800\",\"appVersion\":\"2.0.0\",\"msixSize\":5},"
             "{\"appName\":\"Kelvra \\ud83d\\ude00\",\"appVersion\":\"1.0.0\"}]}");
  auto r = sendPost(Context::Background(), computeManifestURL(item_), manifestRequest(host_, "en-US"), NewClient);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Title, "Caf\ufffd \ufffd!");
  EXPECT_EQ(r->Type, "supported");
  ASSERT_EQ(r->Apps.size(), 2u);
  EXPECT_EQ(r->Apps[0].AppName, "Kelvra \ufffdNotes\ufffd");
  EXPECT_EQ(r->Apps[0].MsixSize, 5);
  EXPECT_EQ(r->Apps[1].AppName, "Kelvra \U0001F600");
}

// The deadline runs on the fake clock, not wall time. WaitForRequests makes sure the request is in
// flight before the clock moves. One second short of kManifestDeadline, the call must still be
// pending after 300ms of real time. The last second ends it as a UrlError that reports Timeout.
TEST_F(ManifestClientTest, ASilentServerEndsAtTheDeadlineAsATimeout) {
  hang_ = true;
  auto clock = std::make_shared<base::FakeClock>();
  const Context ctx = Context::Background(clock);
  auto call = std::async(std::launch::async, [&] {
    return sendPost(ctx, computeManifestURL(item_), manifestRequest(host_, "en-US"), NewClient);
  });
  ASSERT_TRUE(server_->WaitForRequests(1));
  clock->Advance(kManifestDeadline - 1s);
  EXPECT_EQ(call.wait_for(300ms), std::future_status::timeout) << "still waiting before the deadline";
  clock->Advance(1s);
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r.has_value());
  const Error& err = r.error();
  EXPECT_TRUE(err.message().starts_with("HTTP POST request failed: Post \"" + computeManifestURL(item_) + "\": "))
      << err.message();
  ASSERT_NE(err.as<platform::UrlError>(), nullptr);
  EXPECT_TRUE(err.as<platform::UrlError>()->Timeout());
  tracking::Details d = tracking::FailureDetails(err, tracking::StageManifest);
  EXPECT_EQ(d.FailureReason.str(), "timeout");
  EXPECT_EQ(d.ErrorDomain, tracking::DomainURLRequest);
  EXPECT_EQ(d.ErrorCode, "timeout");
}

// Here the client's own stall limit of one real second ends the wait. It fails during the wait for
// headers and is classified as a timeout like the deadline case.
TEST_F(ManifestClientTest, ASilentServerIsATimeoutOnceTheClientsStallLimitPasses) {
  hang_ = true;
  const platform::HttpClientFactory impatient = [] {
    platform::HttpClientOptions options;
    options.stall_timeout = 1s;
    return platform::NewHttpClient(options);
  };
  auto r = sendPost(Context::Background(), computeManifestURL(item_), manifestRequest(host_, "en-US"), impatient);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "HTTP POST request failed: Post \"" + computeManifestURL(item_) +
                                     "\": timeout awaiting response headers: no data for 1s");
  tracking::Details d = tracking::FailureDetails(r.error(), tracking::StageManifest);
  EXPECT_EQ(d.FailureReason.str(), "timeout");
  EXPECT_EQ(d.ErrorCode, "timeout");
}

// Cancelling the context after the request reaches the server ends the call. The error matches
// ErrCanceled and is also a UrlError.
TEST_F(ManifestClientTest, CancellingTheCallerEndsTheRequest) {
  hang_ = true;
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto call = std::async(std::launch::async, [&, c = ctx] {
    return sendPost(c, computeManifestURL(item_), manifestRequest(host_, "en-US"), NewClient);
  });
  ASSERT_TRUE(server_->WaitForRequests(1));
  cancel();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("HTTP POST request failed: ")) << r.error().message();
  EXPECT_THAT(r, IsError(base::ErrCanceled));
  EXPECT_THAT(r, HasKind<platform::UrlError>());
}

// None of these cases reaches the handler. The first is a closed port, the second a certificate
// name mismatch during the TLS handshake, and the third a newline that fails request creation.
// Seen is therefore empty at the end. All three are classified as network_unavailable in the URL
// request domain.
TEST_F(ManifestClientTest, TransportFailuresKeepTheClientsUrlError) {
  struct Case {
    const char* name;
    std::string url;
    const char* prefix;
    const char* reason;
    const char* code;
  };
  const Case cases[] = {
      {"refused", "https://127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort()) + std::string(kManifestPath),
       "HTTP POST request failed: ", "network_unavailable", "network"},
      // The loopback server's certificate names 127.0.0.1 only.
      {"certificate for another name", "https://localhost:" + std::to_string(server_->port()) + std::string(kManifestPath),
       "HTTP POST request failed: ", "network_unavailable", "network"},
      {"control character", "https://127.0.0.1\n/x", "failed to create HTTP request: ", "network_unavailable",
       "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sendPost(Context::Background(), c.url, manifestRequest(host_, "en-US"), NewClient);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    EXPECT_THAT(r, HasKind<platform::UrlError>());
    tracking::Details d = tracking::FailureDetails(r.error(), tracking::StageManifest);
    EXPECT_EQ(d.FailureReason.str(), c.reason);
    EXPECT_EQ(d.ErrorDomain, tracking::DomainURLRequest);
    EXPECT_EQ(d.ErrorCode, c.code);
  }
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ManifestClientTest, HonoursTheProxyVariables) {
  struct Case {
    const char* name;
    const char* proxy_var;    // set to the proxy's URL
    const char* no_proxy;     // set to 127.0.0.1, or null
    bool proxy_listening;
    bool via_proxy;
  };
  const Case cases[] = {
      {"https_proxy", "https_proxy", nullptr, true, true},
      {"HTTPS_PROXY", "HTTPS_PROXY", nullptr, true, true},
      {"all_proxy", "all_proxy", nullptr, true, true},
      {"no_proxy skips it", "https_proxy", "no_proxy", true, false},
      {"proxy down", "https_proxy", nullptr, false, true},
  };
  Reply(200, kOneApp);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.Start());
    const std::string proxy_url =
        c.proxy_listening ? proxy.Url() : "http://127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort());
    ScopedEnv var(c.proxy_var, proxy_url.c_str());
    std::unique_ptr<ScopedEnv> no_proxy;
    if (c.no_proxy) no_proxy = std::make_unique<ScopedEnv>(c.no_proxy, "127.0.0.1");
    // Seen accumulates across cases, so each case compares against the count taken before its own
    // call.
    const std::size_t before = Seen().size();

    auto r = GetDesktopInstallers(item_, Context::Background(), NewClient, host_, "en-US");
    if (!c.proxy_listening) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with("HTTP POST request failed: ")) << r.error().message();
      EXPECT_EQ(tracking::FailureDetails(r.error(), tracking::StageManifest).FailureReason.str(),
                "network_unavailable");
      EXPECT_EQ(Seen().size(), before);
      continue;
    }
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(Seen().size(), before + 1);
    proxy.Stop();
    if (c.via_proxy)
      EXPECT_EQ(proxy.Targets(), std::vector<std::string>{item_.BaseApiUrl});
    else
      EXPECT_TRUE(proxy.Targets().empty());
  }
}

}  // namespace
}  // namespace kelvra::channels

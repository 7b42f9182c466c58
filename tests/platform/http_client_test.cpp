// What every HTTP client of the platform layer promises, held against the host's own client: curl on
// POSIX, WinHTTP on Windows. Both run against the same loopback servers; the few cases that only make
// sense on one host (certificate sources, connection reuse, WinHTTP's proxy parsing) are marked so.
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring in the old winsock
#include <windows.h>

#include <cstdlib>

#include "platform/windows/winhttp_proxy.h"
#else
#include <dirent.h>

#include "support/connect_proxy.h"
#include "support/eventually.h"
#include "support/test_pki.h"
#endif

#include "platform/errors.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/loopback_socket.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/under_wine.h"
#include "support/url_encoding_cases.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using base::Context;
using base::Error;
using kelvra::testing::LoopbackServer;
using kelvra::testing::ScopedEnv;
using kelvra::testing::UnderWine;
namespace http = kelvra::testing::http;

using Clock = std::chrono::steady_clock;

// A body large enough to arrive in several pieces, with a pattern that shows bytes out of order.
const std::string kLarge = [] {
  std::string s(3 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}();

std::string PercentEncode(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

HttpRequest Get(std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  return req;
}

// Wine's WinHTTP hands over a chunk of a chunked body only once the next chunk's size line has come,
// and takes a connection closed inside a chunked body for its end.
constexpr const char* kWineChunkedReading =
    "Wine's WinHTTP holds each chunk back until the next one starts and reads a cut chunked body as whole";

// A sink that records what it receives.
struct Recorder {
  int heads = 0;
  int chunks = 0;
  HttpResponseHead head;
  std::string body;
  HttpSink Sink() {
    return HttpSink{
        [this](const HttpResponseHead& h) {
          ++heads;
          head = h;
          return base::Status{};
        },
        [this](std::string_view chunk) {
          ++chunks;
          body.append(chunk);
          return base::Status{};
        },
    };
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const http::Request&, http::Response& res) {
      res.set_header("X-Reply", "1");
      res.set_content("hello", "text/plain");
    });
    s.Get("/missing", [](const http::Request&, http::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    s.Post("/echo", [](const http::Request& req, http::Response& res) {
      res.set_header("X-Seen-Test", req.get_header_value("X-Test"));
      res.set_header("X-Seen-Content-Type", req.get_header_value("Content-Type"));
      res.set_header("X-Seen-Expect", req.has_header("Expect") ? "yes" : "no");
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    s.Get("/stream", [this](const http::Request&, http::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, http::DataSink& sink) {
        sink.write("one", 3);
        // The second chunk goes out only once the client has seen the first one.
        if (!WaitAck()) return false;
        sink.write("two", 3);
        sink.done();
        return true;
      });
    });
    s.Get("/large", [](const http::Request&, http::Response& res) {
      res.set_content_provider(kLarge.size(), "application/octet-stream",
                               [](std::size_t offset, std::size_t length, http::DataSink& sink) {
                                 return sink.write(kLarge.data() + offset, std::min<std::size_t>(length, 64 * 1024));
                               });
    });
    s.Get("/redirect", [](const http::Request&, http::Response& res) {
      res.set_header("X-Hop", "1");
      res.status = 302;
      res.set_header("Location", "/hello");
    });
    s.Get("/loop", [](const http::Request&, http::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    AddRedirector(s);
    s.Get("/trickle", [this](const http::Request&, http::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t offset, http::DataSink& sink) {
        // One byte every 250 ms for 2 s: slow, but never silent for a whole second.
        if (offset == 8) {
          sink.done();
          return true;
        }
        if (offset > 0 && server_.WaitForStop(250ms)) return false;
        sink.write("t", 1);
        return true;
      });
    });
    s.Get("/hang", [this](const http::Request&, http::Response& res) {
      server_.WaitForStop();
      res.set_content("late", "text/plain");
    });
    s.Get("/hang-body", [this](const http::Request&, http::Response& res) {
      res.set_content_provider(100, "text/plain", [this](std::size_t, std::size_t, http::DataSink& sink) {
        sink.write("first", 5);
        server_.WaitForStop();
        return false;
      });
    });
    s.Get("/short", [](const http::Request&, http::Response& res) {
      res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, http::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;  // closes the connection 90 bytes early
      });
    });
    s.Get("/short-chunked", [](const http::Request&, http::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, http::DataSink& sink) {
        sink.write("partial", 7);
        return false;  // closes the connection without the last chunk
      });
    });
    s.Get("/big", [](const http::Request&, http::Response& res) {
      res.set_content(std::string(100, 'x'), "text/plain");
    });
    s.Get("/big-chunked", [](const http::Request&, http::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, http::DataSink& sink) {
        sink.write(std::string(100, 'x').data(), 100);
        sink.done();
        return true;
      });
    });
    // Answers with the request target exactly as it came in the request line.
    s.Get("/target/.*", [](const http::Request& req, http::Response& res) { res.set_content(req.target, "text/plain"); });
#ifndef _WIN32
    // Room for every request of a batch held at the server at once (the Windows server runs a thread
    // per connection).
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
#endif
    ASSERT_TRUE(server_.Start());
  }

  void TearDown() override { server_.Stop(); }

  // "/go?code=307&to=URL" answers `code` with Location `to`, for GET and POST alike.
  static void AddRedirector(http::Server& s) {
    auto go = [](const http::Request& req, http::Response& res) {
      res.status = std::stoi(req.get_param_value("code"));
      res.set_header("Location", req.get_param_value("to"));
    };
    s.Get("/go", go);
    s.Post("/go", go);
  }

  void Ack() {
    {
      std::lock_guard lk(ack_mu_);
      acked_ = true;
    }
    ack_cv_.notify_all();
  }
  bool WaitAck() {
    std::unique_lock lk(ack_mu_);
    return ack_cv_.wait_for(lk, 5s, [this] { return acked_; });
  }

  LoopbackServer server_;
  std::mutex ack_mu_;
  std::condition_variable ack_cv_;
  bool acked_ = false;
};

// ---- Exchanges ----

struct ExchangeCase {
  const char* name;
  const char* path;
  int status;
  const char* body;
  const char* header;  // a reply header and its expected value, "Name=value"
};

class HttpClientExchangeTest : public HttpClientTest, public ::testing::WithParamInterface<ExchangeCase> {};

// Any status is a response: the head once, then the body, through Stream and Fetch alike.
TEST_P(HttpClientExchangeTest, DeliversStatusHeadersAndBody) {
  const ExchangeCase& c = GetParam();
  const std::string_view header = c.header;
  const std::size_t eq = header.find('=');
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url(c.path)), rec.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(rec.heads, 1);
  EXPECT_EQ(rec.head.status, c.status);
  EXPECT_EQ(rec.body, c.body);
  EXPECT_EQ(rec.head.Header(header.substr(0, eq)), header.substr(eq + 1));
  EXPECT_EQ(rec.head.content_length, static_cast<std::int64_t>(std::string_view(c.body).size()));

  auto fetched = NewHttpClient()->Fetch(Context::Background(), Get(server_.Url(c.path)));
  ASSERT_THAT(fetched, IsOk());
  EXPECT_EQ(fetched->head.status, c.status);
  EXPECT_EQ(fetched->head.Header(header.substr(0, eq)), header.substr(eq + 1));
  EXPECT_EQ(fetched->head.content_length, static_cast<std::int64_t>(std::string_view(c.body).size()));
  EXPECT_EQ(fetched->body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientExchangeTest,
    ::testing::Values(ExchangeCase{"Get", "/hello", 200, "hello", "x-reply=1"},
                      ExchangeCase{"ContentType", "/hello", 200, "hello", "Content-Type=text/plain"},
                      ExchangeCase{"NotFoundIsAResponse", "/missing", 404, "no such thing", "Content-Type=text/plain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, SendsTheUrlPercentEncodedAsBrowsersDo) {
  auto client = NewHttpClient();
  for (const auto& c : kelvra::testing::kUrlEncodingCases) {
    auto res = client->Fetch(Context::Background(), Get(server_.Url(c.path)));
    ASSERT_TRUE(res) << c.path << ": " << res.error().message();
    EXPECT_EQ(res->head.status, 200) << c.path;
    EXPECT_EQ(res->body, c.target) << c.path;
  }
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
  HttpRequest req;
  req.method = "POST";
  req.url = server_.Url("/echo");
  req.headers = {{"X-Test", "value 1"}, {"Content-Type", "application/json"}};
  req.body = std::string(4000, 'b');  // large enough that an "Expect: 100-continue" round trip would be used
  auto res = NewHttpClient()->Fetch(Context::Background(), req);
  ASSERT_THAT(res, IsOk());
  EXPECT_EQ(res->head.status, 200);
  EXPECT_EQ(res->head.Header("X-Seen-Test"), "value 1");
  EXPECT_EQ(res->head.Header("X-Seen-Content-Type"), "application/json");
  EXPECT_EQ(res->head.Header("X-Seen-Expect"), "no");
  EXPECT_EQ(res->body, "POST:" + req.body);
  EXPECT_EQ(res->head.content_length, static_cast<std::int64_t>(res->body.size()));
}

TEST_F(HttpClientTest, HeadReplyAnnouncesALengthWithoutABody) {
  HttpRequest req = Get(server_.Url("/hello"));
  req.method = "HEAD";
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), req, rec.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(rec.head.status, 200);
  EXPECT_EQ(rec.head.content_length, 5);
  EXPECT_EQ(rec.body, "");
}

TEST_F(HttpClientTest, HeaderValuesCannotAddLines) {
  HttpRequest req = Get(server_.Url("/hello"));
  req.headers = {{"X-Test", "a\r\nX-Injected: 1"}};
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), req, rec.Sink());
  ASSERT_FALSE(st);
  EXPECT_THAT(st, HasKind<UrlError>());
  EXPECT_NE(st.error().message().find("invalid header field value"), std::string::npos) << st.error().message();
  EXPECT_EQ(server_.WaitForRequests(1, 100ms), false);
}

// ---- Bodies ----

TEST_F(HttpClientTest, StreamDeliversChunksAsTheyArrive) {
  if (UnderWine()) GTEST_SKIP() << kWineChunkedReading;
  std::vector<std::string> chunks;
  int heads = 0;
  HttpSink sink{
      [&](const HttpResponseHead& h) {
        ++heads;
        EXPECT_EQ(h.status, 200);
        EXPECT_FALSE(h.content_length);  // chunked: no length announced
        return base::Status{};
      },
      [&](std::string_view chunk) {
        EXPECT_EQ(heads, 1);
        chunks.emplace_back(chunk);
        Ack();
        return base::Status{};
      },
  };
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url("/stream")), sink);
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(heads, 1);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "one");
  EXPECT_EQ(chunks[1], "two");
}

TEST_F(HttpClientTest, StreamsALargeBodyInChunks) {
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url("/large")), rec.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(rec.body.size(), kLarge.size());
  EXPECT_TRUE(rec.body == kLarge);
  EXPECT_GT(rec.chunks, 1);
}

TEST_F(HttpClientTest, SinkErrorEndsTransferAndIsReturnedAsIs) {
  const Error mine = base::New("disk full");
  HttpSink sink{[](const HttpResponseHead&) { return base::Status{}; },
                [&](std::string_view) -> base::Status { return base::Fail(mine); }};
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url("/large")), sink);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), mine);
}

struct CutOffCase {
  const char* name;
  const char* path;
  const char* body;  // what arrived before the cut
  bool chunked;
};

class HttpClientCutOffTest : public HttpClientTest, public ::testing::WithParamInterface<CutOffCase> {};

TEST_P(HttpClientCutOffTest, BodyEndingEarlyIsUnexpectedEof) {
  if (GetParam().chunked && UnderWine()) GTEST_SKIP() << kWineChunkedReading;
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url(GetParam().path)), rec.Sink());
  ASSERT_FALSE(st);
  EXPECT_THAT(st, IsError(platform::ErrUnexpectedEof));
  EXPECT_EQ(rec.heads, 1);
  EXPECT_EQ(rec.body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientCutOffTest,
                         ::testing::Values(CutOffCase{"Announced", "/short", "0123456789", false},
                                           CutOffCase{"Chunked", "/short-chunked", "partial", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BodyLimitCase {
  const char* name;
  const char* path;
  std::size_t max_body;
  bool ok;
};

class HttpClientBodyLimitTest : public HttpClientTest, public ::testing::WithParamInterface<BodyLimitCase> {};

TEST_P(HttpClientBodyLimitTest, FetchEnforcesMaxBody) {
  const BodyLimitCase& c = GetParam();
  auto res = NewHttpClient()->Fetch(Context::Background(), Get(server_.Url(c.path)), c.max_body);
  if (c.ok) {
    ASSERT_THAT(res, IsOk());
    EXPECT_EQ(res->body, std::string(100, 'x'));
  } else {
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "response body too large");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientBodyLimitTest,
                         ::testing::Values(BodyLimitCase{"AnnouncedOverLimit", "/big", 50, false},
                                           BodyLimitCase{"ChunkedOverLimit", "/big-chunked", 99, false},
                                           BodyLimitCase{"AnnouncedAtLimit", "/big", 100, true},
                                           BodyLimitCase{"ChunkedAtLimit", "/big-chunked", 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A body in an error message, log line or telemetry event stays short whatever the server sends.
TEST(BodyExcerptTest, KeepsShortBodiesAndCutsLongOnesAtACharacterBoundary) {
  const std::string a1023(1023, 'a'), a1024(1024, 'a');
  struct Case {
    std::string body;
    bool cut;
    std::string want;
  } cases[] = {
      {"", false, ""},
      {"not found", false, "not found"},
      {a1024, false, a1024},
      {a1024 + "b", false, a1024 + "\u2026 (1025 bytes)"},
      // "é" (2 bytes) and "€" (3 bytes) across the limit are left out whole.
      {a1023 + "\u00e9" + "zz", false, a1023 + "\u2026 (1027 bytes)"},
      {std::string(1022, 'a') + "\u20ac" + "zz", false, std::string(1022, 'a') + "\u2026 (1027 bytes)"},
      {a1024, true, a1024 + "\u2026 (more than 1024 bytes)"},
      {"abc", true, "abc\u2026 (more than 3 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.size());
    EXPECT_EQ(BodyExcerpt(c.body, c.cut), c.want);
  }
}

struct LimitedCase {
  const char* name;
  const char* path;
  std::size_t max_bytes;
  bool keep;  // whether the 200 body is kept
  std::string body;
  bool cut;
  bool read_ok;
};

class HttpClientLimitedTest : public HttpClientTest, public ::testing::WithParamInterface<LimitedCase> {};

TEST_P(HttpClientLimitedTest, ReadsTheBodyWithinItsLimit) {
  const LimitedCase& c = GetParam();
  BodyLimit limit{.max_bytes = c.max_bytes, .keep = [&](int status) { return status == 200 && c.keep; }};
  auto res = NewHttpClient()->FetchLimited(Context::Background(), Get(server_.Url(c.path)), limit);
  ASSERT_THAT(res, IsOk());
  EXPECT_EQ(res->head.status, 200);
  EXPECT_EQ(res->body, c.body);
  EXPECT_EQ(res->cut, c.cut);
  EXPECT_EQ(res->read.has_value(), c.read_ok);
  if (!c.read_ok) {
    EXPECT_THAT(res->read, IsError(platform::ErrUnexpectedEof));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientLimitedTest,
    ::testing::Values(LimitedCase{"Whole", "/big", 100, true, std::string(100, 'x'), false, true},
                      LimitedCase{"CutAtTheLimit", "/big-chunked", 60, true, std::string(60, 'x'), true, true},
                      LimitedCase{"Dropped", "/big", 1000, false, "", false, true},
                      LimitedCase{"DroppedAndCut", "/big", 10, false, "", true, true},
                      LimitedCase{"EndsEarlyAfterTheHead", "/short", 1000, true, "0123456789", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, FetchLimitedFailsOnlyWithoutAHead) {
  const int port = testing::ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  auto res = NewHttpClient()->FetchLimited(Context::Background(), Get("http://127.0.0.1:" + std::to_string(port) + "/"),
                                           BodyLimit{});
  ASSERT_FALSE(res);
  EXPECT_THAT(res, HasKind<UrlError>());
}

// ---- Redirects and refused URLs ----

TEST_F(HttpClientTest, FollowsRedirectAndReportsOnlyTheFinalHead) {
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url("/redirect")), rec.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(rec.heads, 1);
  EXPECT_EQ(rec.head.status, 200);
  EXPECT_EQ(rec.head.Header("X-Hop"), "");
  EXPECT_EQ(rec.head.Header("Location"), "");
  EXPECT_EQ(rec.head.Header("X-Reply"), "1");
  EXPECT_EQ(rec.body, "hello");
}

TEST_F(HttpClientTest, WithoutRedirectsTheRedirectIsTheResponse) {
  HttpClientOptions options;
  options.max_redirects = 0;
  Recorder rec;
  auto st = NewHttpClient(options)->Stream(Context::Background(), Get(server_.Url("/loop")), rec.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(rec.head.status, 302);
  EXPECT_EQ(rec.head.Header("Location"), "/loop");
}

struct RefusedCase {
  const char* name;
  const char* target;  // a path on the test server, or a whole URL
  int max_redirects;
  const char* message_part;
};

class HttpClientRefusedTest : public HttpClientTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HttpClientRefusedTest, FailsBeforeAnyHeadWithUrlError) {
  const RefusedCase& c = GetParam();
  std::string url = c.target[0] == '/' ? server_.Url(c.target) : c.target;
  HttpClientOptions options;
  options.max_redirects = c.max_redirects;
  Recorder rec;
  auto st = NewHttpClient(options)->Stream(Context::Background(), Get(url), rec.Sink());
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_EQ(ue->Op(), "Get");
  EXPECT_EQ(ue->Url(), url);
  EXPECT_NE(st.error().message().find(c.message_part), std::string::npos) << st.error().message();
  EXPECT_EQ(rec.heads, 0);
  EXPECT_EQ(rec.body, "");
}

const RefusedCase kRefusedCases[] = {
    {"RedirectToFile", "/go?code=302&to=file%3A%2F%2F%2Fetc%2Fpasswd", 10,
     "refused redirect to \"file:///etc/passwd\": only http and https are allowed"},
    {"RedirectToFtp", "/go?code=301&to=ftp%3A%2F%2F127.0.0.1%2Fpub", 10, "only http and https are allowed"},
    {"FileUrl", "file:///etc/passwd", 10, "unsupported protocol scheme \"file\""},
    {"FtpUrl", "ftp://127.0.0.1/pub", 10, "unsupported protocol scheme \"ftp\""},
#ifdef _WIN32
    {"TooManyRedirects", "/loop", 3, "stopped after 3 redirects"},
#else
    {"TooManyRedirects", "/loop", 3, "redirects"},  // libcurl's own words: "Maximum (3) redirects followed"
#endif
#ifdef _WIN32
    // The WinHTTP client reads the URL itself and names what is wrong with it; curl's parser words
    // these refusals its own way.
    {"NoScheme", "127.0.0.1/x", 10, "missing protocol scheme"},
    {"ControlCharacter", "http://127.0.0.1/a\tb", 10, "invalid character"},
    {"SpaceInTheHost", "http://127.0.0 .1/a", 10, "invalid character"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RedirectCase {
  const char* name;
  const char* method;
  int code;
  bool same_origin;  // the target is the first server itself, else a second plain server
  const char* target;  // path on the target server
  const char* refused;  // part of the refusal, or null when the redirect is followed
  const char* body;     // the final body when followed
};

// Asks `first` to answer `c.code` pointing at `c.target` on itself or on `other`: the request is
// followed to `c.body`, or refused before any head with an error naming where it would have gone, and
// `other` never hears of it.
void ExpectRedirect(LoopbackServer& first, LoopbackServer& other, const RedirectCase& c) {
  const std::string to = (c.same_origin ? first : other).Url(c.target);
  const std::string url = first.Url("/go?code=" + std::to_string(c.code) + "&to=" + PercentEncode(to));
  HttpRequest req = Get(url);
  req.method = c.method;
  if (req.method == "POST") req.body = R"({"api_key":"k","device_id":"a_1"})";
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), req, rec.Sink());
  if (c.refused) {
    ASSERT_FALSE(st);
    auto* ue = st.error().as<UrlError>();
    ASSERT_NE(ue, nullptr) << st.error().message();
    EXPECT_EQ(ue->Url(), url);
    EXPECT_NE(st.error().message().find(c.refused), std::string::npos) << st.error().message();
    EXPECT_NE(st.error().message().find(to), std::string::npos) << st.error().message();
    EXPECT_EQ(rec.heads, 0);
    EXPECT_EQ(other.Requests(), 0);
  } else {
    ASSERT_THAT(st, IsOk());
    EXPECT_EQ(rec.heads, 1);
    EXPECT_EQ(rec.head.status, 200);
    EXPECT_EQ(rec.body, c.body);
  }
}

// The second origin of a redirect: its answers name it.
void AddOtherOrigin(LoopbackServer& other) {
  other.server().Get("/hello", [](const http::Request&, http::Response& res) { res.set_content("other hello", "text/plain"); });
  other.server().Post("/echo", [](const http::Request& req, http::Response& res) {
    res.set_content("other " + req.body, "text/plain");
  });
}

class HttpClientRedirectTest : public HttpClientTest, public ::testing::WithParamInterface<RedirectCase> {};

// A body is never sent again to another origin.
TEST_P(HttpClientRedirectTest, FollowsOnlyWhatKeepsTheRequestWhereItBelongs) {
  LoopbackServer other;
  AddOtherOrigin(other);
  ASSERT_TRUE(other.Start());
  ExpectRedirect(server_, other, GetParam());
  other.Stop();
}

constexpr const char* kPosted = R"(POST:{"api_key":"k","device_id":"a_1"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientRedirectTest,
    ::testing::Values(
        RedirectCase{"RelativeSameServer", "GET", 302, true, "/hello", nullptr, "hello"},
        RedirectCase{"GetElsewhereFollowed", "GET", 307, false, "/hello", nullptr, "other hello"},
        RedirectCase{"Post303ElsewhereBecomesGet", "POST", 303, false, "/hello", nullptr, "other hello"},
        RedirectCase{"Post308SameOriginFollowed", "POST", 308, true, "/echo", nullptr, kPosted},
        RedirectCase{"Post307ElsewhereRefused", "POST", 307, false, "/echo",
                     "POST request is not sent again to another origin", nullptr},
        RedirectCase{"Post308ElsewhereRefused", "POST", 308, false, "/echo",
                     "POST request is not sent again to another origin", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Time limits and cancellation ----

struct StallCase {
  const char* name;
  const char* path;
  bool ok;         // a slow but steady transfer completes
  bool head_seen;  // else: where the stall happened
};

class HttpClientStallTest : public HttpClientTest, public ::testing::WithParamInterface<StallCase> {};

// Downloads have no whole-exchange limit; a peer that goes silent ends the transfer as a timeout.
TEST_P(HttpClientStallTest, SilenceIsATimeoutButSlownessIsNot) {
  const StallCase& c = GetParam();
  HttpClientOptions options;
  options.stall_timeout = 1s;
  Recorder rec;
  const auto start = Clock::now();
  auto st = NewHttpClient(options)->Stream(Context::Background(), Get(server_.Url(c.path)), rec.Sink());
  const auto elapsed = Clock::now() - start;
  if (c.ok) {
    ASSERT_THAT(st, IsOk());
    EXPECT_EQ(rec.body, "tttttttt");
    EXPECT_GE(elapsed, 1500ms) << "the transfer took longer than the stall limit";
    return;
  }
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_TRUE(ue->Timeout()) << st.error().message();
  EXPECT_THAT(st, HasKind<platform::TimeoutError>());
  EXPECT_NE(st.error().message().find("no data for 1s"), std::string::npos) << st.error().message();
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(rec.heads, c.head_seen ? 1 : 0);
  if (c.head_seen) {
    EXPECT_EQ(rec.body, "first");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientStallTest,
                         ::testing::Values(StallCase{"MidBody", "/hang-body", false, true},
                                           StallCase{"BeforeHead", "/hang", false, false},
                                           StallCase{"SlowButSteady", "/trickle", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that accepts the connection and never answers the TLS hello: the handshake goes silent, and
// the stall limit ends it as it ends any silence.
TEST_F(HttpClientTest, SilentTlsHandshakeHitsTheStallLimit) {
  kelvra::testing::LoopbackListener silent;
  ASSERT_NE(silent.Port(), 0);
  HttpClientOptions options;
  options.stall_timeout = 1s;
  Recorder rec;
  const auto start = Clock::now();
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/hello";
  auto st = NewHttpClient(options)->Stream(Context::Background(), Get(url), rec.Sink());
  ASSERT_FALSE(st);
  ASSERT_THAT(st, HasKind<UrlError>());
  EXPECT_TRUE(st.error().as<UrlError>()->Timeout()) << st.error().message();
  EXPECT_EQ(rec.heads, 0);
  EXPECT_LT(Clock::now() - start, 5s);
}

struct TimeoutCase {
  const char* name;
  std::chrono::milliseconds client_timeout;
  std::chrono::milliseconds request_timeout;
  const char* path;
  bool head_seen;
};

class HttpClientTimeoutTest : public HttpClientTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The whole-exchange limit, of the client or of one request, ends the exchange as a timeout.
TEST_P(HttpClientTimeoutTest, ReportsATimeout) {
  const TimeoutCase& c = GetParam();
  HttpClientOptions options;
  options.timeout = c.client_timeout;
  HttpRequest req = Get(server_.Url(c.path));
  req.timeout = c.request_timeout;
  Recorder rec;
  const auto start = Clock::now();
  auto st = NewHttpClient(options)->Stream(Context::Background(), req, rec.Sink());
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_TRUE(ue->Timeout()) << st.error().message();
  EXPECT_THAT(st, HasKind<platform::TimeoutError>());
  const auto limit = c.request_timeout.count() > 0 ? c.request_timeout : c.client_timeout;
  EXPECT_GE(elapsed, limit - 50ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(rec.heads, c.head_seen ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientTimeoutTest,
                         ::testing::Values(TimeoutCase{"ClientTimeoutBeforeHead", 300ms, 0ms, "/hang", false},
                                           TimeoutCase{"RequestTimeoutOverridesClient", 30s, 300ms, "/hang", false},
                                           TimeoutCase{"RequestTimeoutAlone", 0ms, 300ms, "/hang", false},
                                           // Long enough for the head to come first on a slow host.
                                           TimeoutCase{"ClientTimeoutMidBody", 1s, 0ms, "/hang-body", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
  const char* name;
  const char* path;
  bool mid_body;
  bool deadline;  // an expired deadline on the fake clock, else a cancellation
};

class HttpClientCancelTest : public HttpClientTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(HttpClientCancelTest, EndsPromptlyWithTheContextError) {
  const CancelCase& c = GetParam();
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = c.deadline ? Context::Background(clock).WithTimeout(5s) : Context::Background(clock).WithCancel();
  std::promise<void> first_chunk;
  std::atomic<bool> got_chunk{false};
  HttpSink sink{[](const HttpResponseHead&) { return base::Status{}; },
                [&](std::string_view) {
                  if (!got_chunk.exchange(true)) first_chunk.set_value();
                  return base::Status{};
                }};
  auto client = NewHttpClient();
  const HttpRequest req = Get(server_.Url(c.path));
  const Context request_ctx = ctx;
  auto result = std::async(std::launch::async, [&] { return client->Stream(request_ctx, req, sink); });

  if (c.mid_body)
    ASSERT_EQ(first_chunk.get_future().wait_for(5s), std::future_status::ready);
  else
    ASSERT_TRUE(server_.WaitForRequests(1));
  const auto start = Clock::now();
  if (c.deadline)
    clock->Advance(6s);
  else
    cancel();
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 1s);

  auto st = result.get();
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_EQ(ue->Op(), "Get");
  EXPECT_EQ(ue->Err(), c.deadline ? base::ErrDeadlineExceeded : base::ErrCanceled);
  EXPECT_EQ(ue->Timeout(), c.deadline);
  EXPECT_EQ(got_chunk.load(), c.mid_body);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientCancelTest,
                         ::testing::Values(CancelCase{"CancelBeforeHead", "/hang", false, false},
                                           CancelCase{"CancelMidBody", "/hang-body", true, false},
                                           CancelCase{"DeadlineBeforeHead", "/hang", false, true},
                                           CancelCase{"DeadlineMidBody", "/hang-body", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, CancelledContextFailsWithoutSendingAnything) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  auto st = NewHttpClient()->Stream(ctx, Get(server_.Url("/hello")), Recorder{}.Sink());
  ASSERT_FALSE(st);
  ASSERT_THAT(st, HasKind<UrlError>());
  EXPECT_EQ(st.error().as<UrlError>()->Err(), base::ErrCanceled);
  EXPECT_FALSE(server_.WaitForRequests(1, 100ms));
}

// ---- Connections ----

TEST_F(HttpClientTest, RefusedConnectionIsADialError) {
  const int port = testing::ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto st = NewHttpClient()->Stream(Context::Background(), Get(url), Recorder{}.Sink());
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_EQ(ue->Url(), url);
  EXPECT_FALSE(ue->Timeout());
  auto* op = st.error().as<platform::NetOpError>();
  ASSERT_NE(op, nullptr) << st.error().message();
  EXPECT_EQ(op->Op(), "dial");
  auto* no = st.error().as<platform::ErrnoError>();
  ASSERT_NE(no, nullptr);
#ifdef _WIN32
  // The reason in words, not the system's number.
  EXPECT_EQ(no->Message().find("Winapi error"), std::string::npos) << no->Message();
#else
  EXPECT_EQ(no->Code(), ECONNREFUSED);
#endif
  EXPECT_EQ(st.error().message(), "Get \"" + url + "\": dial 127.0.0.1:" + std::to_string(port) + ": " + no->Message());
}

TEST_F(HttpClientTest, ParallelRequestsFromManyThreads) {
  auto client = NewHttpClient();
  std::vector<std::future<int>> results;
  for (int i = 0; i < 6; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      int good = 0;
      for (int j = 0; j < 5; ++j) {
        auto res = client->Fetch(Context::Background(), Get(server_.Url("/hello")));
        if (res && res->body == "hello") ++good;
      }
      return good;
    }));
  }
  for (auto& r : results) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(r.get(), 5);
  }
}

// ---- Batches ----

// One request of a batch and what its report must say: a reply (status, kept body, cut) or a failure
// whose message contains `error`.
struct BatchCase {
  const char* name;
  std::string path;  // on the test server, or a full URL
  std::string method = "GET";
  int status = 0;
  std::string body;
  bool cut = false;
  std::string error;  // empty: a reply
};

// Requests that are held by the server until `kGateWidth` of them have arrived: they all succeed
// only if the client has them in flight at the same time, more of them than a small pool of threads
// would run.
constexpr int kGateWidth = 16;

// A batch of the host's client.
class HttpClientBatchTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    server_.server().Get("/gate", [this](const http::Request&, http::Response& res) {
      std::unique_lock lk(gate_mu_);
      ++gate_arrived_;
      gate_cv_.notify_all();
      const bool open = gate_cv_.wait_for(lk, 3s, [this] { return gate_arrived_ >= kGateWidth; });
      res.status = open ? 200 : 503;
      res.set_content(open ? "open" : "alone", "text/plain");
    });
  }

  // Runs `requests` as one batch; every report in order of arrival, and its index.
  struct Report {
    std::size_t index;
    base::Result<LimitedResponse> result;
  };
  static std::vector<Report> RunBatch(HttpClient& client, const Context& ctx, const std::vector<HttpRequest>& requests,
                                      const BodyLimit& limit, const BatchOptions& options,
                                      std::function<bool(std::size_t)> again = nullptr) {
    std::vector<Report> reports;
    client.FetchAllLimited(ctx, requests, limit, options, [&](std::size_t i, base::Result<LimitedResponse> result) {
      reports.push_back({i, std::move(result)});
      return again && again(i);
    });
    return reports;
  }

  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  int gate_arrived_ = 0;
};

// Held requests, good replies, a refused connection, a reply cut at the limit, a request the checks
// refuse and a URL that must be encoded, all in one batch: each is reported once, as FetchLimited
// reports it, and the held ones prove that the requests were in flight together.
TEST_F(HttpClientBatchTest, RunsTheRequestsTogetherAndReportsEachAsFetchLimitedWould) {
  const int closed_port = testing::ClosedLoopbackPort();
  ASSERT_NE(closed_port, 0);
  std::vector<BatchCase> cases;
  for (int i = 0; i < kGateWidth; ++i) cases.push_back({.name = "held", .path = "/gate", .status = 200, .body = "open"});
  cases.push_back({.name = "good", .path = "/hello", .status = 200, .body = "hello"});
  cases.push_back({.name = "not found: a reply, body not kept", .path = "/missing", .status = 404});
  cases.push_back({.name = "cut at the limit", .path = "/big", .status = 200, .body = std::string(64, 'x'), .cut = true});
  cases.push_back({.name = "refused",
                   .path = "http://127.0.0.1:" + std::to_string(closed_port) + "/x",
                   .error = "dial 127.0.0.1:" + std::to_string(closed_port)});
  cases.push_back({.name = "bad method", .path = "/hello", .method = "GE T", .error = "invalid method"});
  cases.push_back({.name = "encoded", .path = "/target/a b", .status = 200, .body = "/target/a%20b"});

  std::vector<HttpRequest> requests;
  for (const BatchCase& c : cases) {
    requests.push_back(Get(c.path.starts_with("http") ? c.path : server_.Url(c.path)));
    requests.back().method = c.method;
  }
  const BodyLimit limit{.max_bytes = 64, .keep = [](int status) { return status == 200; }};
  auto client = NewHttpClient();
  const auto reports = RunBatch(*client, Context::Background(), requests, limit, BatchOptions{.max_live = 32});

  ASSERT_EQ(reports.size(), cases.size());
  std::vector<int> seen(cases.size(), 0);
  for (const Report& r : reports) {
    ASSERT_LT(r.index, cases.size());
    ++seen[r.index];
    const BatchCase& c = cases[r.index];
    SCOPED_TRACE(c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.result);
      EXPECT_THAT(r.result, HasKind<UrlError>());
      EXPECT_NE(r.result.error().message().find(c.error), std::string::npos) << r.result.error().message();
      continue;
    }
    ASSERT_THAT(r.result, IsOk());
    EXPECT_EQ(r.result->head.status, c.status);
    EXPECT_EQ(r.result->body, c.body);
    EXPECT_EQ(r.result->cut, c.cut);
    EXPECT_THAT(r.result->read, IsOk());
  }
  EXPECT_EQ(seen, std::vector<int>(cases.size(), 1));
  EXPECT_EQ(server_.Requests(), static_cast<int>(cases.size()) - 2) << "the refused and the bad request never came";
}

// Cancelling the context ends the tries in flight at once; requests still waiting are reported
// failed without being sent.
TEST_F(HttpClientBatchTest, CancellingTheContextEndsTheTriesInFlightAndSendsNoMore) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  const std::vector<HttpRequest> requests(5, Get(server_.Url("/hang")));
  auto client = NewHttpClient();
  const Context batch_ctx = ctx;
  auto reports = std::async(std::launch::async, [&] {
    return RunBatch(*client, batch_ctx, requests, BodyLimit{}, BatchOptions{.max_live = 2});
  });
  ASSERT_TRUE(server_.WaitForRequests(2));
  const auto start = Clock::now();
  cancel();
  ASSERT_EQ(reports.wait_for(2s), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 1s);
  const auto got = reports.get();
  ASSERT_EQ(got.size(), requests.size());
  for (const Report& r : got) {
    ASSERT_FALSE(r.result);
    auto* ue = r.result.error().as<UrlError>();
    ASSERT_NE(ue, nullptr) << r.result.error().message();
    EXPECT_EQ(ue->Err(), base::ErrCanceled);
  }
  EXPECT_EQ(server_.Requests(), 2);
}

// A try runs for its own limit on the context's clock, counted from when it starts; asking for the
// request again runs a second try in the same batch, with a limit of its own.
TEST_F(HttpClientBatchTest, EachTryHasItsOwnLimitOnTheContextsClockAndCanBeRunAgain) {
  auto clock = std::make_shared<base::FakeClock>();
  const Context ctx = Context::Background(clock);
  const std::vector<HttpRequest> requests{Get(server_.Url("/hang"))};
  auto client = NewHttpClient();
  std::atomic<int> reported{0};
  std::vector<Report> got;
  auto done = std::async(std::launch::async, [&] {
    client->FetchAllLimited(ctx, requests, BodyLimit{}, BatchOptions{.try_timeout = 5s},
                            [&](std::size_t i, base::Result<LimitedResponse> result) {
                              got.push_back({i, std::move(result)});
                              return ++reported < 2;
                            });
  });
  ASSERT_TRUE(server_.WaitForRequests(1));
  clock->Advance(4s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reported.load(), 0) << "ended before its limit";
  clock->Advance(1s);
  ASSERT_TRUE(server_.WaitForRequests(2)) << "no second try";
  clock->Advance(4s);  // 9 s after the first try began, 4 s into the second
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(reported.load(), 1) << "the second try's limit counts from its own start";
  clock->Advance(1s);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(got.size(), 2u);
  for (const Report& r : got) {
    EXPECT_EQ(r.index, 0u);
    ASSERT_FALSE(r.result);
    auto* ue = r.result.error().as<UrlError>();
    ASSERT_NE(ue, nullptr) << r.result.error().message();
    EXPECT_EQ(ue->Err(), base::ErrDeadlineExceeded);
    EXPECT_TRUE(ue->Timeout());
  }
  EXPECT_EQ(server_.Requests(), 2);
}


// ---- Proxies from the environment ----

struct ProxyCase {
  const char* name;
  const char* proxy_var;     // set to the proxy's URL
  const char* no_proxy_var;  // set to the loopback names, or null
  bool to_origin;            // ask the loopback server itself rather than an unresolvable host
  bool via_proxy;
};

class HttpClientProxyTest : public HttpClientTest, public ::testing::WithParamInterface<ProxyCase> {};

// A forward proxy for plain http receives the absolute URI; answering itself proves it was asked.
TEST_P(HttpClientProxyTest, HonoursProxyVariables) {
  const ProxyCase& c = GetParam();
  LoopbackServer proxy;
  proxy.server().Get(".*", [](const http::Request& req, http::Response& res) {
    res.set_content("proxy saw " + req.target, "text/plain");
  });
  ASSERT_TRUE(proxy.Start());
  // Named "localhost", so that the proxy's host differs from the loopback origin's "127.0.0.1".
  const std::string proxy_url = "http://localhost:" + std::to_string(proxy.port());
  ScopedEnv var(c.proxy_var, proxy_url.c_str());
  std::unique_ptr<ScopedEnv> no_proxy;
  if (c.no_proxy_var) no_proxy = std::make_unique<ScopedEnv>(c.no_proxy_var, "localhost, 127.0.0.1");

  const std::string url = c.to_origin ? server_.Url("/hello") : "http://origin.kelvra.invalid/file?x=1";
  auto res = NewHttpClient()->Fetch(Context::Background(), Get(url));
  ASSERT_THAT(res, IsOk());
  if (c.via_proxy) {
    // The absolute URI of the request line; some WinHTTP builds spell out the default port.
    const std::string origin = url.substr(0, url.find('/', 7)), rest = url.substr(origin.size());
    EXPECT_TRUE(res->body == "proxy saw " + url || res->body == "proxy saw " + origin + ":80" + rest) << res->body;
  } else {
    EXPECT_EQ(res->body, "hello");
  }
  proxy.Stop();
}

const ProxyCase kProxyCases[] = {
    {"HttpProxy", "http_proxy", nullptr, false, true},
    {"AllProxy", "ALL_PROXY", nullptr, false, true},
    {"HttpProxyForLoopback", "http_proxy", nullptr, true, true},
    {"NoProxyLower", "http_proxy", "no_proxy", true, false},
    {"NoProxyUpper", "http_proxy", "NO_PROXY", true, false},
#ifdef _WIN32
    // Windows environment names ignore case. On POSIX only the lower-case name counts for http: a CGI
    // host sets HTTP_PROXY from a request's "Proxy:" header.
    {"HttpProxyUpper", "HTTP_PROXY", nullptr, false, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientProxyTest, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Credentials in the proxy URL answer a proxy that asks for them.
TEST_F(HttpClientTest, ProxyCredentialsFromTheVariable) {
  LoopbackServer proxy;
  proxy.server().Get(".*", [](const http::Request& req, http::Response& res) {
    const std::string auth = req.get_header_value("Proxy-Authorization");
    if (auth.empty()) {
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"corp\"");
      res.set_content("who are you", "text/plain");
    } else {
      res.set_content("proxy saw " + auth, "text/plain");
    }
  });
  ASSERT_TRUE(proxy.Start());
  const std::string proxy_url = "http://us%40er:p%3Ass@localhost:" + std::to_string(proxy.port());
  ScopedEnv var("http_proxy", proxy_url.c_str());
  auto res = NewHttpClient()->Fetch(Context::Background(), Get("http://origin.kelvra.invalid/file"));
  ASSERT_THAT(res, IsOk());
  EXPECT_EQ(res->head.status, 200);
  EXPECT_EQ(res->body, "proxy saw Basic dXNAZXI6cDpzcw==");  // "us@er:p:ss"
  proxy.Stop();
}

TEST_F(HttpClientTest, HttpsProxyVariableIsNotUsedForHttp) {
  ScopedEnv var("https_proxy", "http://127.0.0.1:9");
  auto res = NewHttpClient()->Fetch(Context::Background(), Get(server_.Url("/hello")));
  ASSERT_THAT(res, IsOk());
  EXPECT_EQ(res->body, "hello");
}

#ifdef _WIN32
// ---- WinHTTP only: it speaks to HTTP proxies alone and parses the proxy variables itself ----

TEST_F(HttpClientTest, UnusableProxyVariableIsAnError) {
  ScopedEnv var("HTTP_PROXY", "socks5://127.0.0.1:1080");
  auto st = NewHttpClient()->Stream(Context::Background(), Get(server_.Url("/hello")), Recorder{}.Sink());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("unsupported proxy scheme \"socks5\""), std::string::npos) << st.error().message();
}

struct NoProxyCase {
  const char* list;
  const char* host;
  bool covered;
};

TEST(WinHttpNoProxyTest, CoversHostsAsTheVariableSays) {
  const NoProxyCase cases[] = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "WWW.Example.COM", true},
      {".example.com", "www.example.com", true},
      {"example.com.", "example.com", true},
      {"example.com", "notexample.com", false},
      {"www.example.com", "example.com", false},
      {"a.test,example.com", "example.com", true},
      {"a.test, ,, example.com", "example.com", true},
      {"a.test example.com", "example.com", false},  // a blank ends the list
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.1.2.3", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"example.com", "127.0.0.1", false},
      {"*,example.com", "other.test", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(winhttp::NoProxyCovers(c.list, c.host), c.covered) << "\"" << c.list << "\" " << c.host;
}

TEST(WinHttpProxyUrlTest, ParsesHttpProxiesOnly) {
  auto plain = winhttp::ParseProxyUrl("proxy.corp:3128");
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(plain->host, "proxy.corp");
  EXPECT_EQ(plain->port, 3128);
  auto full = winhttp::ParseProxyUrl("http://us%40er:p%3Ass@[fd00::1]:8080/");
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->host, "[fd00::1]");
  EXPECT_EQ(full->port, 8080);
  EXPECT_EQ(full->user, "us@er");
  EXPECT_EQ(full->password, "p:ss");
  auto default_port = winhttp::ParseProxyUrl("http://proxy.corp");
  ASSERT_TRUE(default_port);
  EXPECT_EQ(default_port->port, 1080);
  for (const char* bad : {"https://proxy:1", "socks5://proxy:1", "http://proxy:0", "http://proxy:x", "http://:80",
                          "http://[fd00::1"})
    EXPECT_FALSE(winhttp::ParseProxyUrl(bad)) << bad;
}

// ---- HTTPS on Windows: certificates and redirects, against the native servers ----

std::string Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

// The servers' test root is in the user's ROOT store while this program runs (tls_servers.py puts
// it there with trust_test_root before, and takes it out after): trusted as Windows trusts a root.
class WinHttpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Variable("KELVRA_TLS_TEST_ROOT"), "") << "run this program through tests/platform/windows/tls_servers.py";
  }

  // `path` on the server `name` (VALID, UNKNOWN_CA, WRONG_NAME, EXPIRED; PLAIN speaks plain HTTP).
  static std::string Url(const std::string& name, const std::string& path) {
    const std::string port = Variable("KELVRA_TLS_" + name + "_PORT");
    EXPECT_NE(port, "") << "no port for the " << name << " server";
    return (name == "PLAIN" ? "http://127.0.0.1:" : "https://127.0.0.1:") + port + path;
  }
};

TEST_F(WinHttpTlsTest, AServerCertifiedByATrustedRootIsReached) {
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(Url("VALID", "/hello")), rec.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(rec.head.status, 200);
  EXPECT_EQ(rec.body, "hello valid");
}

struct CertificateCase {
  const char* name;
  const char* server;
  const char* reason;  // part of the error's text
};

class WinHttpCertificateTest : public WinHttpTlsTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(WinHttpCertificateTest, IsRefusedBeforeAnyHeadWithItsReason) {
  const CertificateCase& c = GetParam();
  // Wine's WinHTTP checks the certificate as Windows does but ends a refusal with the channel error,
  // without the failure flags that name the reason.
  const std::string reason = UnderWine() ? "tls: handshake failed" : c.reason;
  Recorder rec;
  const std::string url = Url(c.server, "/hello");
  auto st = NewHttpClient()->Stream(Context::Background(), Get(url), rec.Sink());
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_EQ(ue->Url(), url);
  EXPECT_FALSE(ue->Timeout()) << st.error().message();
  EXPECT_NE(st.error().message().find(reason), std::string::npos) << st.error().message();
  EXPECT_EQ(st.error().as<NetOpError>(), nullptr) << "a certificate refusal is no network failure";
  EXPECT_EQ(rec.heads, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinHttpCertificateTest,
    ::testing::Values(CertificateCase{"UnknownCa", "UNKNOWN_CA", "tls: certificate signed by unknown authority"},
                      CertificateCase{"WrongName", "WRONG_NAME", "tls: certificate is not valid for this host"},
                      CertificateCase{"Expired", "EXPIRED", "tls: certificate has expired or is not yet valid"}),
    [](const auto& info) { return std::string(info.param.name); });

// An https request may be sent on to https, never to plain http, where anyone on the way could read
// or change it.
TEST_F(WinHttpTlsTest, AnHttpsRequestIsRedirectedOnlyToHttps) {
  Recorder followed;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(Url("VALID", "/to-https")), followed.Sink());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(followed.body, "hello valid");

  Recorder refused;
  const std::string url = Url("VALID", "/to-http");
  st = NewHttpClient()->Stream(Context::Background(), Get(url), refused.Sink());
  ASSERT_FALSE(st);
  auto* ue = st.error().as<UrlError>();
  ASSERT_NE(ue, nullptr) << st.error().message();
  EXPECT_EQ(ue->Url(), url);
  EXPECT_NE(st.error().message().find(Url("PLAIN", "/hello")), std::string::npos) << st.error().message();
  EXPECT_NE(st.error().message().find("an https request stays on https"), std::string::npos) << st.error().message();
  EXPECT_EQ(refused.heads, 0);
  auto count = NewHttpClient()->Fetch(Context::Background(), Get(Url("PLAIN", "/count")));
  ASSERT_THAT(count, IsOk());
  EXPECT_EQ(count->body, "0") << "the plain server was asked";
}

#else
// ---- HTTPS on POSIX: loopback TLS servers certified by a throw-away authority ----

using kelvra::testing::TestPki;

struct TlsCase {
  const char* name;
  const char* ca_var;  // variable naming the test CA, or null for none
  const char* host;
  bool ok;
  bool expired = false;  // the server's certificate (and its CA's) ended an hour ago
};

class HttpClientTlsTest : public HttpClientTest, public ::testing::WithParamInterface<TlsCase> {};

// curl takes its trusted roots from CURL_CA_BUNDLE or SSL_CERT_FILE when either is set.
TEST_P(HttpClientTlsTest, VerifiesServerAgainstConfiguredCa) {
  const TlsCase& c = GetParam();
  TestPki pki({}, c.expired ? std::chrono::hours(-1) : std::chrono::hours(24));
  ASSERT_TRUE(pki.ok()) << pki.error();
  LoopbackServer tls(pki.server_cert(), pki.server_key());
  tls.server().Get("/secure", [](const http::Request&, http::Response& res) {
    res.set_content("secure", "text/plain");
  });
  ASSERT_TRUE(tls.Start());
  ScopedEnv curl_bundle("CURL_CA_BUNDLE", nullptr), cert_file("SSL_CERT_FILE", nullptr);
  std::unique_ptr<ScopedEnv> ca;
  if (c.ca_var) ca = std::make_unique<ScopedEnv>(c.ca_var, pki.ca_cert().c_str());

  std::string url = "https://" + std::string(c.host) + ":" + std::to_string(tls.port()) + "/secure";
  Recorder rec;
  auto st = NewHttpClient()->Stream(Context::Background(), Get(url), rec.Sink());
  if (c.ok) {
    ASSERT_THAT(st, IsOk());
    EXPECT_EQ(rec.head.status, 200);
    EXPECT_EQ(rec.body, "secure");
  } else {
    ASSERT_FALSE(st);
    ASSERT_THAT(st, HasKind<UrlError>());
    EXPECT_FALSE(st.error().as<UrlError>()->Timeout());
    EXPECT_EQ(rec.heads, 0);
    if (c.expired) {
      EXPECT_NE(st.error().message().find("expired"), std::string::npos) << st.error().message();
    }
  }
  tls.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientTlsTest,
                         ::testing::Values(TlsCase{"CaFromCurlCaBundle", "CURL_CA_BUNDLE", "127.0.0.1", true},
                                           TlsCase{"CaFromSslCertFile", "SSL_CERT_FILE", "127.0.0.1", true},
                                           TlsCase{"UnknownCa", nullptr, "127.0.0.1", false},
                                           TlsCase{"NameMismatch", "CURL_CA_BUNDLE", "localhost", false},
                                           TlsCase{"Expired", "CURL_CA_BUNDLE", "127.0.0.1", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class HttpClientHttpsRedirectTest : public HttpClientTest, public ::testing::WithParamInterface<RedirectCase> {};

// An https request never lands on plain http.
TEST_P(HttpClientHttpsRedirectTest, StaysOnHttps) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  ScopedEnv ca("CURL_CA_BUNDLE", pki.ca_cert().c_str());
  LoopbackServer tls(pki.server_cert(), pki.server_key());
  AddRedirector(tls.server());
  tls.server().Get("/hello", [](const http::Request&, http::Response& res) { res.set_content("hello", "text/plain"); });
  LoopbackServer other;
  AddOtherOrigin(other);
  ASSERT_TRUE(tls.Start());
  ASSERT_TRUE(other.Start());
  ExpectRedirect(tls, other, GetParam());
  tls.Stop();
  other.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientHttpsRedirectTest,
    ::testing::Values(
        RedirectCase{"HttpsToHttp", "GET", 302, false, "/hello", "an https request stays on https", nullptr},
        RedirectCase{"HttpsPostToHttp", "POST", 303, false, "/hello", "an https request stays on https", nullptr},
        RedirectCase{"HttpsToHttpsSameServer", "GET", 302, true, "/hello", nullptr, "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

// Open descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

class HttpClientReuseTest : public HttpClientTest, public ::testing::WithParamInterface<bool> {};

// One client keeps its connection open between requests, plain and TLS, and closes it when it goes.
// (The Windows build's loopback server closes every connection after one reply.)
TEST_P(HttpClientReuseTest, SequentialRequestsShareOneConnection) {
  const bool use_tls = GetParam();
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  ScopedEnv ca("CURL_CA_BUNDLE", pki.ca_cert().c_str());
  LoopbackServer tls(pki.server_cert(), pki.server_key());
  tls.server().Get("/hello", [](const http::Request&, http::Response& res) { res.set_content("hello", "text/plain"); });
  tls.server().Post("/echo", [](const http::Request& req, http::Response& res) { res.set_content(req.body, "text/plain"); });
  ASSERT_TRUE(tls.Start());
  LoopbackServer& server = use_tls ? tls : server_;
  // Whatever the first request opens for good (libraries' own files) is counted in the baseline.
  ASSERT_TRUE(NewHttpClient()->Fetch(Context::Background(), Get(server.Url("/hello"))));
  std::this_thread::sleep_for(100ms);
  const int descriptors = OpenDescriptors();
  const int connections_before = server.Connections();

  auto client = NewHttpClient();
  for (int i = 0; i < 4; ++i) {
    HttpRequest req = Get(server.Url(i % 2 ? "/echo" : "/hello"));
    if (i % 2) {
      req.method = "POST";
      req.body = "batch " + std::to_string(i);
    }
    auto res = client->Fetch(Context::Background(), req);
    ASSERT_THAT(res, IsOk());
    EXPECT_EQ(res->head.status, 200);
  }
  EXPECT_EQ(server.Requests(), 5);
  EXPECT_EQ(server.Connections() - connections_before, 1);

  // Another client has connections of its own.
  ASSERT_TRUE(NewHttpClient()->Fetch(Context::Background(), Get(server.Url("/hello"))));
  EXPECT_EQ(server.Connections() - connections_before, 2);

  client.reset();
  EXPECT_TRUE(kelvra::testing::Eventually([&] { return OpenDescriptors() <= descriptors; }, 5s))
      << OpenDescriptors() << " descriptors open, " << descriptors << " before the clients";
  tls.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientReuseTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tls" : "Plain"); });

// Through a proxy from the environment, later requests ride the first request's tunnel.
TEST_F(HttpClientTest, ReusesOneTunnelThroughAProxy) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  ScopedEnv ca("CURL_CA_BUNDLE", pki.ca_cert().c_str());
  LoopbackServer tls(pki.server_cert(), pki.server_key());
  tls.server().Get("/hello", [](const http::Request&, http::Response& res) { res.set_content("hello", "text/plain"); });
  ASSERT_TRUE(tls.Start());
  kelvra::testing::ConnectProxy proxy;
  ASSERT_TRUE(proxy.Start());
  ScopedEnv https_proxy("https_proxy", proxy.Url().c_str());

  auto client = NewHttpClient();
  for (int i = 0; i < 3; ++i) {
    auto res = client->Fetch(Context::Background(), Get(tls.Url("/hello")));
    ASSERT_THAT(res, IsOk());
    EXPECT_EQ(res->body, "hello");
  }
  client.reset();
  proxy.Stop();
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(tls.port())});
  EXPECT_EQ(tls.Connections(), 1);
  tls.Stop();
}
#endif

}  // namespace
}  // namespace kelvra::platform

// Classification of the errors the real HTTP client raises against loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "platform/http.h"
#include "tracking/failure.h"

namespace kelvra::tracking {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a free port.
int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

std::string Url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/api/v3/getDesktopInstallerManifest"; }

platform::HttpRequest Post(int port) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = Url(port);
  req.body = "{}";
  return req;
}

TEST(HttpFailureTest, RefusedConnectionIsNetworkUnavailable) {
  int port = 0;
  ::close(Listen(port));  // nothing listens there any more
  auto r = platform::NewHttpClient()->Fetch(base::Context::Background(), Post(port));
  ASSERT_FALSE(r);
  Details d = FailureDetails(r.error(), StageManifest);
  EXPECT_EQ(d.FailureReason, FailureReasonNetworkUnavailable) << r.error().message();
  EXPECT_EQ(d.ErrorDomain, "url");
  EXPECT_EQ(d.ErrorCode, "network");
  EXPECT_TRUE(d.ErrorMessage.empty());
}

TEST(HttpFailureTest, ExpiredDeadlineWhileWaitingForTheReplyIsATimeout) {
  int port = 0;
  int lfd = Listen(port);
  std::promise<int> accepted;
  std::jthread server([&] { accepted.set_value(::accept(lfd, nullptr, nullptr)); });
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::Context::Background(clock).WithTimeout(10s);
  auto reply = std::async(std::launch::async, [&, c = ctx] { return platform::NewHttpClient()->Fetch(c, Post(port)); });
  int conn = accepted.get_future().get();  // the request is on the wire and the server stays silent
  clock->Advance(10s);
  auto r = reply.get();
  ::close(conn);
  ::close(lfd);
  ASSERT_FALSE(r);
  Details d = FailureDetails(r.error(), StageDownload);
  EXPECT_EQ(d.FailureReason, FailureReasonTimeout) << r.error().message();
  EXPECT_EQ(d.ErrorDomain, "url");
  EXPECT_EQ(d.ErrorCode, "timeout");
}

TEST(HttpFailureTest, ClientTimeLimitIsATimeout) {
  int port = 0;
  int lfd = Listen(port);
  std::promise<int> accepted;
  std::jthread server([&] { accepted.set_value(::accept(lfd, nullptr, nullptr)); });
  auto r = platform::NewHttpClient({.timeout = 300ms})->Fetch(base::Context::Background(), Post(port));
  int conn = accepted.get_future().get();
  ::close(conn);
  ::close(lfd);
  ASSERT_FALSE(r);
  Details d = FailureDetails(r.error(), StageManifest);
  EXPECT_EQ(d.FailureReason, FailureReasonTimeout) << r.error().message();
  EXPECT_EQ(d.ErrorDomain, "url");
  EXPECT_EQ(d.ErrorCode, "timeout");
}

TEST(HttpFailureTest, ReplyCutBeforeItsAnnouncedLengthIsAnUnexpectedEnd) {
  int port = 0;
  int lfd = Listen(port);
  std::jthread server([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    (void)::read(c, buf, sizeof buf);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"apps\":[";
    (void)::write(c, reply.data(), reply.size());
    ::close(c);
  });
  auto r = platform::NewHttpClient()->Fetch(base::Context::Background(), Post(port));
  server.join();
  ::close(lfd);
  ASSERT_FALSE(r);
  Details d = FailureDetails(r.error(), StageManifest);
  EXPECT_EQ(d.FailureReason, FailureReasonUnknown) << r.error().message();
  EXPECT_EQ(d.ErrorDomain, "io");
  EXPECT_EQ(d.ErrorCode, "unexpected_eof");
  EXPECT_EQ(d.ErrorMessage, r.error().message());
}

}  // namespace
}  // namespace kelvra::tracking

#include <cerrno>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"
#include "platform/errors.h"

namespace kelvra::platform {
using namespace kelvra::base;
namespace {

TEST(ErrorTest, WrappingBuildsPrefixChainsAndKeepsCausesReachable) {
  const Error sentinel = Sentinel("hash mismatch");
  Error inner = PathErrorFromErrno("open", "/tmp/x", EACCES);
  Error both = Join("two things failed", {sentinel, inner});
  Error top = Wrap("download failed", Wrap("attempt 2", both));

  EXPECT_EQ(top.message(), "download failed: attempt 2: two things failed");
  EXPECT_TRUE(top.is(sentinel));
  EXPECT_FALSE(top.is(Sentinel("hash mismatch"))) << "sentinels compare by identity, not text";
  const PathError* pe = top.as<PathError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Op(), "open");
  EXPECT_EQ(pe->Path(), "/tmp/x");
  EXPECT_TRUE(IsPermission(top));
  EXPECT_FALSE(IsPermission(Wrap("x", PathErrorFromErrno("open", "/y", ENOENT))));
}

TEST(ErrorTest, KindSearchIsDepthFirstInOrder) {
  Error first = Make<UrlError>("Post", "https://a", Make<TimeoutError>("i/o timeout"));
  Error second = Make<UrlError>("Get", "https://b", New("refused"));
  Error tree = Join("both", {Wrap("left", first), second});
  ASSERT_NE(tree.as<UrlError>(), nullptr);
  EXPECT_EQ(tree.as<UrlError>()->Url(), "https://a");
  EXPECT_TRUE(tree.as<UrlError>()->Timeout());
  // Interfaces are found like kinds.
  EXPECT_NE(tree.as<NetError>(), nullptr);
  EXPECT_EQ(Error().as<UrlError>(), nullptr);
}

TEST(ErrorTest, MessagesOfPlatformKinds) {
  EXPECT_EQ(Error().message(), "<nil>");
  EXPECT_EQ(Make<UrlError>("Post", "https://h/p", ErrDeadlineExceeded).message(),
            "Post \"https://h/p\": context deadline exceeded");
  EXPECT_TRUE(Make<UrlError>("Post", "u", ErrDeadlineExceeded).as<UrlError>()->Timeout());
  EXPECT_EQ(Make<LinkError>("rename", "a", "b", Make<ErrnoError>(ENOENT)).message(),
            "rename a b: No such file or directory");
  EXPECT_EQ(Make<JsonTypeError>("string", "int64", "zipSize").message(),
            "json: cannot unmarshal string into field zipSize of type int64");
  EXPECT_TRUE(IsCancellation(Wrap("paused", ErrCanceled)));
  EXPECT_FALSE(IsCancellation(New("context canceled")));
}

}  // namespace
}  // namespace kelvra::platform

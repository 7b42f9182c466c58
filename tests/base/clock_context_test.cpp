#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fake_clock.h"

namespace kelvra::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, ReleasesWaitersInDeadlineOrder) {
  auto clock = std::make_shared<FakeClock>();
  auto ctx = Context::Background(clock);
  std::mutex mu;
  std::vector<int> woke;
  std::vector<std::jthread> threads;
  for (int secs : {45, 5, 15}) {
    threads.emplace_back([&, secs] {
      EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(secs)).has_value());
      std::lock_guard g(mu);
      woke.push_back(secs);
    });
  }
  ASSERT_TRUE(clock->BlockUntilWaiters(3));
  clock->Advance(4s);
  EXPECT_EQ(clock->Waiters(), 3u);
  clock->Advance(1s);  // 5 s
  ASSERT_TRUE(clock->BlockUntilWaiters(2));
  while (clock->Waiters() != 2) std::this_thread::yield();
  clock->Advance(10s);  // 15 s
  while (clock->Waiters() != 1) std::this_thread::yield();
  clock->Advance(30s);  // 45 s
  threads.clear();
  EXPECT_EQ(woke, (std::vector<int>{5, 15, 45}));
}

TEST(ContextTest, CancellationEndsWaitsEarlyAndReachesChildren) {
  auto clock = std::make_shared<FakeClock>();
  auto [parent, cancel] = Context::Background(clock).WithCancel();
  auto [child, cancel_child] = parent.WithTimeout(1h);
  Error got;
  std::jthread waiter([&, c = child] { if (auto st = c.WaitFor(5s); !st) got = st.error(); });
  ASSERT_TRUE(clock->BlockUntilWaiters(1));
  cancel();
  waiter.join();
  EXPECT_EQ(got, ErrCanceled);
  EXPECT_EQ(parent.Err(), ErrCanceled);
  EXPECT_EQ(child.Err(), ErrCanceled);
  cancel_child();  // cancelling twice is harmless
}

TEST(ContextTest, DeadlineExpiresOnTheClockAndIsATimeout) {
  auto clock = std::make_shared<FakeClock>();
  auto [ctx, cancel] = Context::Background(clock).WithTimeout(30s);
  auto [inner, cancel_inner] = ctx.WithTimeout(1h);  // the parent's earlier deadline wins
  EXPECT_EQ(*inner.Deadline(), *ctx.Deadline());
  Error got;
  std::jthread waiter([&, c = inner] { if (auto st = c.WaitFor(45s); !st) got = st.error(); });
  ASSERT_TRUE(clock->BlockUntilWaiters(1));
  clock->Advance(30s);
  waiter.join();
  EXPECT_EQ(got, ErrDeadlineExceeded);
  ASSERT_NE(got.as<NetError>(), nullptr);
  EXPECT_TRUE(got.as<NetError>()->Timeout());
  EXPECT_FALSE(Context::Background(clock).Err());
}

}  // namespace
}  // namespace kelvra::base

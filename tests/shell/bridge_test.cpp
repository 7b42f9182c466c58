// The transport-independent bridge: calls by name with checked arguments, each answered from a
// thread of its own; every bad message gets an error reply.
#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/gate.h"
#include "support/thread_exit_count.h"

namespace kelvra::shell {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

// Sends one page message and waits for its reply text.
std::string Exchange(Dispatcher& d, std::string_view message) {
  // The promise is filled by the reply callback on whatever thread the dispatcher answers from, so
  // a second reply for the same message would make set_value throw std::future_error.
  std::promise<std::string> reply;
  auto got = reply.get_future();
  d.HandleMessage(message, [&reply](std::string text) { reply.set_value(std::move(text)); });
  // A timeout only records a failure: get() below still blocks until the reply arrives, which also
  // keeps `reply` alive for as long as the callback can reach it.
  EXPECT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return got.get();
}

// Declares a string and an integer. The handler indexes args[0] and args[1] unchecked because the
// cases below show that count and types are refused before any handler runs.
Method Echo() {
  return {{ArgType::kString, ArgType::kInteger},
          [](const base::Context&, const json& args) -> base::Result<Json> {
            // Json is ordered_json, so "text" is written before "times", the order the expected
            // reply strings compare against.
            return Json{{"text", args[0]}, {"times", args[1]}};
          }};
}

TEST(Dispatcher, AnswersACallWithItsIdAndResultFromAnotherThread) {
  Dispatcher d;
  // Compared with the handler's thread afterwards; ran_on is written before the reply is set, and
  // the promise hand-off in Exchange makes the write visible here.
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  d.Register("Echo", {{ArgType::kString, ArgType::kInteger},
                      [&](const base::Context&, const json& args) -> base::Result<Json> {
                        ran_on = std::this_thread::get_id();
                        return Json{{"text", args[0]}, {"times", args[1]}};
                      }});
  EXPECT_EQ(Exchange(d, R"({"id":7,"method":"Echo","args":["héllo ✓ — 日本",3]})"),
            R"({"id":7,"result":{"text":"héllo ✓ — 日本","times":3}})");
  EXPECT_NE(ran_on, caller);
}

TEST(Dispatcher, AnswersEveryBadMessageWithAnError) {
  // 256 bytes is above every case message below but under the 300-byte message at the end.
  Dispatcher d({.max_message_bytes = 256});
  d.Register("Echo", Echo());
  d.Register("Fails", {{}, [](const base::Context&, const json&) -> base::Result<Json> {
                         return base::Fail(base::New("no list: offline"));
                       }});
  d.Register("Throws", {{}, [](const base::Context&, const json&) -> base::Result<Json> {
                          // json::parse("{") throws a parse error. The expected "Throws failed: "
                          // prefix shows a handler's exception becomes an error reply naming the
                          // method.
                          return json::parse("{").get<int>();  // throws inside the handler
                        }});
  struct Case {
    std::string message;
    std::string reply;
  };
  // A numeric id is echoed even in error replies. A missing or string id, or a message that cannot
  // be read at all, is answered with "id":null.
  const std::vector<Case> cases = {
      {R"({"id":1,"method":"Nope","args":[]})", R"({"id":1,"error":"unknown method \"Nope\""})"},
      {R"({"id":2,"method":"Echo","args":["a"]})", R"({"id":2,"error":"Echo takes 2 argument(s), got 1"})"},
      {R"({"id":3,"method":"Echo","args":["a",1,2]})", R"({"id":3,"error":"Echo takes 2 argument(s), got 3"})"},
      {R"({"id":4,"method":"Echo","args":[1,1]})", R"({"id":4,"error":"argument 1 of Echo must be a string"})"},
      {R"({"id":5,"method":"Echo","args":["a",1.5]})", R"({"id":5,"error":"argument 2 of Echo must be an integer"})"},
      {R"({"id":6,"method":"Echo","args":"a"})", R"({"id":6,"error":"bridge message \"args\" is not an array"})"},
      {R"({"id":7,"args":[]})", R"({"id":7,"error":"bridge message has no \"method\" name"})"},
      {R"({"id":8,"method":"Fails","args":[]})", R"({"id":8,"error":"no list: offline"})"},
      {R"({"method":"Echo","args":["a",1]})", R"({"id":null,"error":"bridge message has no numeric \"id\""})"},
      {R"([1,2])", R"({"id":null,"error":"bridge message is not a JSON object"})"},
      // Names a page script might reach for on an object: methods are looked up by name only.
      {R"({"id":12,"method":"__proto__","args":[]})", R"({"id":12,"error":"unknown method \"__proto__\""})"},
      {R"({"id":13,"method":"constructor","args":[]})", R"({"id":13,"error":"unknown method \"constructor\""})"},
      {R"({"id":14,"method":"Echo\u0000x","args":["a",1]})", R"({"id":14,"error":"unknown method \"Echo\\x00x\""})"},
      {R"({"id":15,"method":["Echo"],"args":["a",1]})", R"({"id":15,"error":"bridge message has no \"method\" name"})"},
      {R"({"id":"16","method":"Echo","args":["a",1]})", R"({"id":null,"error":"bridge message has no numeric \"id\""})"},
      {R"({"id":17,"method":"Echo","args":[{"__proto__":{"x":1}},1]})",
       R"({"id":17,"error":"argument 1 of Echo must be a string"})"},
      {R"({"id":18,"method":"Echo","args":{"0":"a","1":1,"length":2}})",
       R"({"id":18,"error":"bridge message \"args\" is not an array"})"},
      {R"({"id":19,"method":"Echo","args":["a",null]})", R"({"id":19,"error":"argument 2 of Echo must be an integer"})"},
  };
  // Exchange waits for each reply, so the cases run one after another.
  for (const auto& c : cases) EXPECT_EQ(Exchange(d, c.message), c.reply) << c.message;

  const std::string thrown = Exchange(d, R"({"id":9,"method":"Throws","args":[]})");
  EXPECT_TRUE(thrown.starts_with(R"({"id":9,"error":"Throws failed: )")) << thrown;
  // The text is cut off before the id can be trusted, so the reply carries a null id.
  const std::string malformed = Exchange(d, R"({"id":10,"method":)");
  EXPECT_TRUE(malformed.starts_with(R"({"id":null,"error":"bridge message is not JSON: )")) << malformed;
  // A number no double can hold is refused like any malformed message, not thrown.
  const std::string huge = Exchange(d, R"({"id":11,"method":"Echo","args":["a",1e400]})");
  // The id 11 is present, yet the reply's id is null: the whole message fails to parse, so no
  // field of it is used.
  EXPECT_TRUE(huge.starts_with(R"({"id":null,"error":"bridge message is not JSON: )")) << huge;
  // Spaces alone would be malformed JSON, yet the reply reports the size. The size limit is
  // therefore checked before parsing.
  EXPECT_EQ(Exchange(d, std::string(300, ' ')),
            R"({"id":null,"error":"bridge message of 300 bytes is larger than the limit of 256 bytes"})");
}

// An object whose member functions are bound by their signatures.
class BoundTarget {
 public:
  // Bind takes the argument types from the parameters: const std::string& becomes a string and int
  // an integer, so 1.5 is refused (case 9).
  std::string Greet(const std::string& name, int times) const { return name + " x" + std::to_string(times); }
  // Runs on a call's thread while Recorded is read from the test thread, hence the mutex. A double
  // parameter also accepts the integer 4 (case 3).
  void Record(bool flag, double amount) {
    std::lock_guard lock(mu_);
    recorded_ = std::to_string(flag) + " " + std::to_string(amount);
  }
  // A Status return becomes "result":null on success and the error's message otherwise.
  base::Status Open(std::string name) {
    if (name == "missing") return base::Fail(base::New("app not found: " + name));
    return {};
  }
  // A vector of strings is returned to the page as a JSON array.
  std::vector<std::string> List() const { return {"a", "b"}; }
  std::string Recorded() {
    std::lock_guard lock(mu_);
    return recorded_;
  }

 private:
  std::mutex mu_;
  std::string recorded_;
};

TEST(Dispatcher, BindsMemberFunctionsByTheirSignatures) {
  BoundTarget target;
  Dispatcher d;
  d.Bind("Greet", target, &BoundTarget::Greet);
  d.Bind("Record", target, &BoundTarget::Record);
  d.Bind("Open", target, &BoundTarget::Open);
  d.Bind("List", target, &BoundTarget::List);
  struct Case {
    std::string message;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"method":"Greet","args":["héllo",3]})", R"({"id":1,"result":"héllo x3"})"},
      {R"({"id":2,"method":"Record","args":[true,2.5]})", R"({"id":2,"result":null})"},
      // An integer is a number.
      {R"({"id":3,"method":"Record","args":[false,4]})", R"({"id":3,"result":null})"},
      {R"({"id":4,"method":"Open","args":["there"]})", R"({"id":4,"result":null})"},
      {R"({"id":5,"method":"Open","args":["missing"]})", R"({"id":5,"error":"app not found: missing"})"},
      {R"({"id":6,"method":"List","args":[]})", R"({"id":6,"result":["a","b"]})"},
      // Bad arguments get the same answers as a method registered with its types.
      {R"({"id":7,"method":"Greet","args":["a"]})", R"({"id":7,"error":"Greet takes 2 argument(s), got 1"})"},
      {R"({"id":8,"method":"Greet","args":[1,1]})", R"({"id":8,"error":"argument 1 of Greet must be a string"})"},
      {R"({"id":9,"method":"Greet","args":["a",1.5]})", R"({"id":9,"error":"argument 2 of Greet must be an integer"})"},
      {R"({"id":10,"method":"Record","args":[1,1]})", R"({"id":10,"error":"argument 1 of Record must be a boolean"})"},
      {R"({"id":11,"method":"Record","args":[true,"1"]})", R"({"id":11,"error":"argument 2 of Record must be a number"})"},
      {R"({"id":12,"method":"List","args":[null]})", R"({"id":12,"error":"List takes 0 argument(s), got 1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exchange(d, c.message), c.reply) << c.message;
  // Cases 10 and 11 are refused before the call, so the last recorded call is [false,4]:
  // std::to_string(false) is "0" and std::to_string(4.0) is "4.000000".
  EXPECT_EQ(target.Recorded(), "0 4.000000");
}

TEST(Dispatcher, SurvivesDeeplyNestedArguments) {
  Dispatcher d;
  d.Register("Echo", Echo());
  // There are 200000 levels of brackets. The expected reply shows parsing gives up beyond 256
  // levels and answers with a parse error.
  const std::string deep = R"({"id":1,"method":"Echo","args":[)" + std::string(200000, '[') +
                           std::string(200000, ']') + ",1]}";
  EXPECT_EQ(Exchange(d, deep), R"({"id":null,"error":"bridge message is not JSON: JSON nested more than 256 levels deep"})");
}

// Replies to page messages, collected from the calls' threads.
class Replies {
 public:
  // The callback captures `this`, so a Replies object must outlive every call that can still
  // reply. The tests declare it before, or outside the scope of, the dispatcher.
  Dispatcher::Reply Collect() {
    return [this](std::string text) {
      std::lock_guard lock(mu_);
      texts_.push_back(std::move(text));
      changed_.notify_all();
    };
  }
  // Waits (up to 10 s) until a reply starts with `prefix`.
  bool WaitFor(std::string_view prefix) {
    std::unique_lock lock(mu_);
    // The predicate is checked under mu_, and Collect's notify_all wakes the wait after each new
    // reply.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(texts_.begin(), texts_.end(), [&](const std::string& t) { return t.starts_with(prefix); });
    });
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return texts_.size() >= count; });
  }
  // Calls finish on their own threads in any order, so tests compare sorted text. Ids 0 to 9 sort
  // the same as text and as numbers.
  std::vector<std::string> Sorted() {
    std::lock_guard lock(mu_);
    auto texts = texts_;
    std::sort(texts.begin(), texts.end());
    return texts;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// A method that blocks until the test opens the gate; it ignores its context, so only the test (or
// the gate's safety net) lets it end.
Method Blocking(testing::Gate& gate) {
  // Captures the gate by reference, so the gate must outlive the dispatcher. The quick-call test
  // declares it outside the dispatcher's scope for this reason.
  return {{}, [&gate](const base::Context&, const json&) -> base::Result<Json> {
            if (!gate.PassThrough()) return base::Fail(base::New("never released"));
            return Json("slow");
          }};
}

// The method name is pasted in without escaping, so it must not contain a quote or a backslash.
std::string CallMessage(int id, std::string_view method) {
  return R"({"id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + R"(","args":[]})";
}

TEST(Dispatcher, RunsCallsSideBySide) {
  Dispatcher d;
  constexpr int kCalls = 8;
  std::mutex mu;
  std::condition_variable changed;
  int inside = 0;
  // Each call counts itself in and then waits for the rest. If calls ran one at a time, the first
  // would wait 10 s and answer false, failing the check below.
  d.Register("Meet", {{}, [&](const base::Context&, const json&) -> base::Result<Json> {
                        std::unique_lock lock(mu);
                        ++inside;
                        changed.notify_all();
                        // Only succeeds when all the calls are running at the same time.
                        return Json(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside == kCalls; }));
                      }});
  Replies replies;
  // Every call gets its own callback, and all of them feed the same collector.
  for (int i = 0; i < kCalls; ++i) d.HandleMessage(CallMessage(i, "Meet"), replies.Collect());
  ASSERT_TRUE(replies.WaitForCount(kCalls));
  const auto texts = replies.Sorted();
  // kCalls is 8, so ids 0 to 7 are single digits and the sorted texts line up with i.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(texts[i], R"({"id":)" + std::to_string(i) + R"(,"result":true})");
}

// Open clicks on an app that does not start each sit through the launch retries; a Pause or an
// Install sent meanwhile is answered at once, not after them.
TEST(Dispatcher, AnswersAQuickCallWhileSlowCallsAreRunning) {
  testing::Gate gate;
  Replies replies;
  {
    Dispatcher d;
    d.Register("Slow", Blocking(gate));
    d.Register("Quick", {{}, [](const base::Context&, const json&) -> base::Result<Json> { return Json("quick"); }});
    constexpr int kSlowCalls = 12;
    for (int i = 1; i <= kSlowCalls; ++i) d.HandleMessage(CallMessage(i, "Slow"), replies.Collect());
    // Recorded rather than asserted, so the gate is still opened below even when this fails.
    const bool all_running = gate.WaitInside(kSlowCalls);
    d.HandleMessage(CallMessage(100, "Quick"), replies.Collect());
    // Waits only for id 100's reply while all 12 slow calls are still held at the gate.
    const bool quick_answered = replies.WaitFor(R"({"id":100,)");
    gate.Open();  // lets a dispatcher that queues finish, so a failure does not hang
    EXPECT_TRUE(all_running) << "slow calls waited for one another";
    EXPECT_TRUE(quick_answered) << "a quick call waited behind slow ones";
    // All 13 replies must arrive before the block ends and the dispatcher is destroyed.
    ASSERT_TRUE(replies.WaitForCount(kSlowCalls + 1));
  }
  for (const auto& text : replies.Sorted())
    EXPECT_TRUE(text.ends_with(R"(,"result":"slow"})") || text == R"({"id":100,"result":"quick"})") << text;
}

TEST(Dispatcher, RefusesCallsBeyondItsLimitAndCancelsRunningOnesWhenStopped) {
  // With a limit of 1, the single Block call takes the only slot.
  auto d = std::make_unique<Dispatcher>(BridgeLimits{.max_running_calls = 1});
  std::promise<void> entered;
  d->Register("Block", {{}, [&](const base::Context& ctx, const json&) -> base::Result<Json> {
                          entered.set_value();
                          std::mutex mu;
                          std::condition_variable_any cv;
                          std::unique_lock lock(mu);
                          // The predicate never holds, so only the context ends the wait. The
                          // handler then fails with ctx.Err(), which the expected reply shows as
                          // "context canceled".
                          ctx.Wait(lock, cv, [] { return false; });  // until the bridge stops
                          return base::Fail(ctx.Err());
                        }});
  d->Register("Quick", {{}, [](const base::Context&, const json&) -> base::Result<Json> { return Json(1); }});

  Replies replies;
  d->HandleMessage(CallMessage(1, "Block"), replies.Collect());
  entered.get_future().wait();
  d->HandleMessage(CallMessage(2, "Quick"), replies.Collect());  // over the limit: refused, not queued
  // Checked without waiting: the refusal must already have been delivered by the time
  // HandleMessage returned.
  ASSERT_EQ(replies.Sorted(), std::vector<std::string>{R"({"id":2,"error":"too many calls in progress; Quick not run"})"});
  d->Stop();  // cancels the blocked call, which then ends on its own
  // After Stop, a new call is refused with "the application is closing" rather than run.
  d->HandleMessage(CallMessage(3, "Quick"), replies.Collect());
  // Three replies: the canceled Block, the refused Quick, and the refusal after Stop.
  ASSERT_TRUE(replies.WaitForCount(3));
  // Destroyed only after every reply is in; `replies` outlives the dispatcher.
  d.reset();
  EXPECT_EQ(replies.Sorted(), (std::vector<std::string>{
                                  R"({"id":1,"error":"context canceled"})",
                                  R"({"id":2,"error":"too many calls in progress; Quick not run"})",
                                  R"({"id":3,"error":"the application is closing"})",
                              }));
}

TEST(Dispatcher, JoinsTheThreadOfEveryCallThatHasEnded) {
  constexpr int kCalls = 16;
  // Other tests' threads may already have been counted, so only the difference is compared.
  const int exited_before = testing::ExitedMarkedThreads();
  Replies replies;
  {
    Dispatcher d;
    d.Register("Mark", {{}, [](const base::Context&, const json&) -> base::Result<Json> {
                          testing::MarkThreadExit();  // on the call's thread
                          return Json(true);
                        }});
    for (int i = 0; i < kCalls; ++i) d.HandleMessage(CallMessage(i, "Mark"), replies.Collect());
    // A reply means only that a handler returned. The count after the block shows destroying the
    // dispatcher joined each call's thread.
    ASSERT_TRUE(replies.WaitForCount(kCalls));
  }
  // Joined, not left behind: every call's thread is gone once the dispatcher is.
  EXPECT_EQ(testing::ExitedMarkedThreads() - exited_before, kCalls);
}

TEST(Dispatcher, StopAbandonsACallThatIgnoresCancellationAndKeepsWhatItUses) {
  auto d = std::make_unique<Dispatcher>();
  // The weak_ptr observes whether KeepAlive still holds the string after the dispatcher is stopped
  // and destroyed.
  auto service = std::make_shared<std::string>("the service");
  std::weak_ptr<std::string> service_alive = service;
  d->KeepAlive(std::move(service));
  std::promise<base::Context> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // `released` is captured by copy, so the handler's wait keeps the shared state alive; `entered`
  // is set before the test reads the context.
  d->Register("Stuck", {{}, [&entered, released](const base::Context& ctx, const json&) -> base::Result<Json> {
                          entered.set_value(ctx);
                          // Ignores its context; only the test lets it end.
                          if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                            return base::Fail(base::New("never released"));
                          return Json("late");
                        }});
  // The callback shares ownership of the promise, so it stays valid for a reply that arrives after
  // the dispatcher is gone.
  auto late_reply = std::make_shared<std::promise<std::string>>();
  d->HandleMessage(R"({"id":1,"method":"Stuck","args":[]})",
                   [late_reply](std::string text) { late_reply->set_value(std::move(text)); });
  auto entered_future = entered.get_future();
  ASSERT_EQ(entered_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const base::Context call_ctx = entered_future.get();

  // Stopping and destroying the dispatcher must not wait for the call.
  auto stopped = std::async(std::launch::async, [&d] {
    d->Stop();
    d.reset();
  });
  const bool prompt = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Read before the release below, so the result reflects Stop alone.
  const bool cancelled = call_ctx.Done();
  const bool kept = !service_alive.expired();
  release.set_value();  // lets a dispatcher that does wait finish, so a failure does not hang
  // Waits for the stop and reset to finish even when the 10 s check above failed.
  stopped.wait();
  EXPECT_TRUE(prompt) << "Stop waited for a running call";
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(kept) << "what the handler uses was released while it ran";

  // The abandoned call ends later; its reply still goes to its own Done, nowhere else.
  auto reply = late_reply->get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The abandoned call's result still reaches its own callback after the dispatcher is destroyed.
  EXPECT_EQ(reply.get(), R"({"id":1,"result":"late"})");
}

}  // namespace
}  // namespace kelvra::shell

// The transport-independent bridge: calls by name with checked arguments, answered from worker
// threads; every bad message gets an error reply.
#include "shell/bridge.h"

#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace kelvra::shell {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

// Sends one page message and waits for its reply text.
std::string Exchange(Dispatcher& d, std::string_view message) {
  std::promise<std::string> reply;
  auto got = reply.get_future();
  d.HandleMessage(message, [&reply](std::string text) { reply.set_value(std::move(text)); });
  EXPECT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return got.get();
}

Method Echo() {
  return {{ArgType::kString, ArgType::kInteger},
          [](const base::Context&, const json& args) -> base::Result<Json> {
            return Json{{"text", args[0]}, {"times", args[1]}};
          }};
}

TEST(Dispatcher, AnswersACallWithItsIdAndResultFromAnotherThread) {
  Dispatcher d;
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
  Dispatcher d({.max_message_bytes = 256});
  d.Register("Echo", Echo());
  d.Register("Fails", {{}, [](const base::Context&, const json&) -> base::Result<Json> {
                         return base::Fail(base::New("no list: offline"));
                       }});
  d.Register("Throws", {{}, [](const base::Context&, const json&) -> base::Result<Json> {
                          return json::parse("{").get<int>();  // throws inside the handler
                        }});
  struct Case {
    std::string message;
    std::string reply;
  };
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
  };
  for (const auto& c : cases) EXPECT_EQ(Exchange(d, c.message), c.reply) << c.message;

  const std::string thrown = Exchange(d, R"({"id":9,"method":"Throws","args":[]})");
  EXPECT_TRUE(thrown.starts_with(R"({"id":9,"error":"Throws failed: )")) << thrown;
  const std::string malformed = Exchange(d, R"({"id":10,"method":)");
  EXPECT_TRUE(malformed.starts_with(R"({"id":null,"error":"bridge message is not JSON: )")) << malformed;
  EXPECT_EQ(Exchange(d, std::string(300, ' ')),
            R"({"id":null,"error":"bridge message of 300 bytes is larger than the limit of 256 bytes"})");
}

TEST(Dispatcher, SurvivesDeeplyNestedArguments) {
  Dispatcher d;
  d.Register("Echo", Echo());
  const std::string deep = R"({"id":1,"method":"Echo","args":[)" + std::string(200000, '[') +
                           std::string(200000, ']') + ",1]}";
  EXPECT_EQ(Exchange(d, deep), R"({"id":null,"error":"bridge message is not JSON: JSON nested more than 256 levels deep"})");
}

TEST(Dispatcher, RunsCallsSideBySideUpToItsWorkerCount) {
  Dispatcher d({.workers = 3});
  std::latch all_inside(3);
  d.Register("Meet", {{}, [&](const base::Context&, const json&) -> base::Result<Json> {
                        all_inside.count_down();
                        // Only returns when all three calls are running at the same time.
                        all_inside.wait();
                        return Json(true);
                      }});
  std::vector<std::future<std::string>> replies;
  std::vector<std::promise<std::string>> promises(3);
  for (int i = 0; i < 3; ++i) {
    replies.push_back(promises[i].get_future());
    d.HandleMessage(R"({"id":)" + std::to_string(i) + R"(,"method":"Meet","args":[]})",
                    [&promises, i](std::string text) { promises[i].set_value(std::move(text)); });
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(replies[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(replies[i].get(), R"({"id":)" + std::to_string(i) + R"(,"result":true})");
  }
}

TEST(Dispatcher, RefusesCallsBeyondItsQueueAndCancelsRunningOnesWhenStopped) {
  auto d = std::make_unique<Dispatcher>(BridgeLimits{.workers = 1, .max_queued_calls = 1});
  std::promise<void> entered;
  d->Register("Block", {{}, [&](const base::Context& ctx, const json&) -> base::Result<Json> {
                          entered.set_value();
                          std::mutex mu;
                          std::condition_variable_any cv;
                          std::unique_lock lock(mu);
                          ctx.Wait(lock, cv, [] { return false; });  // until the bridge stops
                          return base::Fail(ctx.Err());
                        }});
  d->Register("Quick", {{}, [](const base::Context&, const json&) -> base::Result<Json> { return Json(1); }});

  std::vector<std::string> replies;
  std::mutex mu;
  auto collect = [&](std::string text) {
    std::lock_guard lock(mu);
    replies.push_back(std::move(text));
  };
  d->HandleMessage(R"({"id":1,"method":"Block","args":[]})", collect);
  entered.get_future().wait();
  d->HandleMessage(R"({"id":2,"method":"Quick","args":[]})", collect);  // waits in the queue
  d->HandleMessage(R"({"id":3,"method":"Quick","args":[]})", collect);  // queue full
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(replies, std::vector<std::string>{R"({"id":3,"error":"too many calls in progress; Quick not run"})"});
  }
  d->Stop();  // joins the worker: the blocked call must end
  d->HandleMessage(R"({"id":4,"method":"Quick","args":[]})", collect);
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"({"id":3,"error":"too many calls in progress; Quick not run"})",
                         R"({"id":1,"error":"context canceled"})",
                         R"({"id":2,"error":"the application is closing"})",
                         R"({"id":4,"error":"the application is closing"})",
                     }));
}

}  // namespace
}  // namespace kelvra::shell

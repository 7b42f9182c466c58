// Event registration: only registered names with their registered payload type are emitted.
#include "shell/events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::shell {
namespace {

struct Progress {
  std::string app;
  int percent = 0;
};
void to_json(nlohmann::ordered_json& out, const Progress& p) { out = {{"app", p.app}, {"percent", p.percent}}; }

// A transport that delivers whatever reaches it: the checks must come from EventEmitter itself.
class Recorder final : public EventEmitter {
 public:
  std::vector<std::string> sent;

 protected:
  void Deliver(std::string_view name, const nlohmann::ordered_json& payload) override {
    sent.push_back(EventMessage(name, payload));
  }
};

TEST(Events, EmitsOnlyRegisteredNamesWithTheirPayloadType) {
  ASSERT_TRUE(RegisteredEvents().Register<Progress>("testProgress"));
  EXPECT_TRUE(RegisteredEvents().Register<Progress>("testProgress"));  // same type again: fine
  EXPECT_FALSE(RegisteredEvents().Register<int>("testProgress"));

  Recorder recorder;
  recorder.Emit("testProgress", Progress{"Kelvra <Ünïcode>", 40});
  recorder.Emit("testProgress", 5);                       // wrong payload type
  recorder.Emit("notRegistered", Progress{"Kelvra", 1});  // unknown name
  recorder.EmitEvent("notRegistered", {{"app", "Kelvra"}});  // unknown name, untyped
  recorder.EmitEvent("testProgress", {{"app", "Kelvra"}, {"percent", 2}});
  EXPECT_EQ(recorder.sent, (std::vector<std::string>{
                               R"({"event":"testProgress","data":{"app":"Kelvra \u003cÜnïcode\u003e","percent":40}})",
                               R"({"event":"testProgress","data":{"app":"Kelvra","percent":2}})"}));
}

}  // namespace
}  // namespace kelvra::shell

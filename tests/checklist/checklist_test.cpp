// The checklist's report, current and final rules, seen through the record it writes and the events
// it emits.
#include "checklist/checklist.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvra::checklist {
namespace {

using Json = nlohmann::ordered_json;

class ChecklistTest : public ::testing::Test {
 protected:
  // A checklist of the operation registered for "Kelvra", writing `record`.
  std::unique_ptr<upgradeAppChecklist> NewChecklist(AppInstallationStatus initial = {}) {
    record_ = std::make_shared<StatusRecord>(std::move(initial));
    operations_.Store("Kelvra", operation_);
    return std::make_unique<upgradeAppChecklist>("Kelvra", operations_, operation_, record_,
                                                 [this](const AppInstallationStatusUpdateEvent& e) {
                                                   std::lock_guard lk(mu_);
                                                   events_.push_back(Json(e));
                                                 });
  }
  std::vector<Json> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }

  OperationMap operations_;
  std::shared_ptr<appOperation> operation_ = std::make_shared<appOperation>();
  std::shared_ptr<StatusRecord> record_;
  std::mutex mu_;
  std::vector<Json> events_;
};

AppInstallationStatus Reporting(StepState state, std::int8_t percent) {
  AppInstallationStatus s;
  s.statusMessageKey = "desktopWindowsInstaller.status.downloadProgress";
  s.statusMessageParams = {{"downloaded", 3}, {"total", 9}};
  s.installationStatus = std::string(state.value());
  s.installationPercentage = percent;
  return s;
}

TEST_F(ChecklistTest, FinishKeepsErrorAndPausedAndTurnsEverythingElseIntoSuccess) {
  struct Case {
    StepState before;
    std::int8_t percent;
    StepState after;
    std::int8_t percentAfter;
  };
  const Case cases[] = {
      {StepPaused, 40, StepPaused, 40},        {StepError, -1, StepError, -1},
      {StepInProgress, 40, StepSuccess, -1},  {StepSkipped, 40, StepSuccess, -1},
      {StepPending, 40, StepSuccess, -1},     {StepSuccess, -1, StepSuccess, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("before: \"" + std::string(c.before.value()) + "\"");
    events_.clear();
    auto list = NewChecklist(Reporting(c.before, c.percent));
    list->Start();
    list->Finish();

    const auto s = record_->Get();
    EXPECT_EQ(s.installationStatus, c.after.value());
    EXPECT_EQ(s.installationPercentage, c.percentAfter);
    EXPECT_EQ(s.statusMessageKey, "");
    EXPECT_TRUE(s.statusMessageParams.is_null());
    // Start's update and Finish's, which carries the final record without the message.
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["installationStatus"], Json(s));
    EXPECT_FALSE(events[1]["installationStatus"].contains("statusMessageParams"));
    // Finished: nothing more reaches the page.
    list->emitUpdate();
    EXPECT_EQ(Events().size(), 2u);
  }
}

TEST_F(ChecklistTest, EachReportChangesTheRecordAndEmitsIt) {
  struct Case {
    std::string name;
    std::function<void(RunStep&)> report;
    std::function<void(AppInstallationStatus&)> expect;  // applied to the record before the report
  };
  const Case cases[] = {
      {"paused keeps the percentage", [](RunStep& s) { s.SetState(StepPaused); },
       [](AppInstallationStatus& s) { s.installationStatus = "Paused"; }},
      {"in progress keeps the percentage", [](RunStep& s) { s.SetState(StepInProgress); },
       [](AppInstallationStatus& s) { s.installationStatus = "InProgress"; }},
      {"skipped keeps the percentage", [](RunStep& s) { s.SetState(StepSkipped); },
       [](AppInstallationStatus& s) { s.installationStatus = "Skipped"; }},
      {"error hides the ring", [](RunStep& s) { s.SetState(StepError); },
       [](AppInstallationStatus& s) {
         s.installationStatus = "Error";
         s.installationPercentage = -1;
       }},
      {"success hides the ring", [](RunStep& s) { s.SetState(StepSuccess); },
       [](AppInstallationStatus& s) {
         s.installationStatus = "Success";
         s.installationPercentage = -1;
       }},
      {"percentage", [](RunStep& s) { s.SetProgressPercentage(77); },
       [](AppInstallationStatus& s) { s.installationPercentage = 77; }},
      {"message with params", [](RunStep& s) { s.SetLocalizedMessage("k.a", {{"seconds", 5}}); },
       [](AppInstallationStatus& s) {
         s.statusMessageKey = "k.a";
         s.statusMessageParams = {{"seconds", 5}};
       }},
      {"message without params clears the old ones", [](RunStep& s) { s.SetLocalizedMessage("k.b"); },
       [](AppInstallationStatus& s) {
         s.statusMessageKey = "k.b";
         s.statusMessageParams = nullptr;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    auto list = NewChecklist(Reporting(StepInProgress, 55));
    auto& step = list->AddStep("step");
    list->Start();
    AppInstallationStatus expected = record_->Get();
    c.expect(expected);

    c.report(step);
    EXPECT_EQ(Json(record_->Get()), Json(expected));
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], Json({{"appName", "Kelvra"}, {"installationStatus", Json(expected)}}));
  }
}

TEST_F(ChecklistTest, AbsentParamsLeaveStatusMessageParamsOutOfThePayload) {
  auto list = NewChecklist(Reporting(StepInProgress, 10));
  auto& step = list->AddStep("step");
  list->Start();
  ASSERT_TRUE(Events()[0]["installationStatus"].contains("statusMessageParams"));
  step.SetLocalizedMessage("desktopWindowsInstaller.status.installed");
  step.SetLocalizedMessage("desktopWindowsInstaller.status.installPaused", Json::object());
  const auto events = Events();
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& status = events.at(i)["installationStatus"];
    EXPECT_FALSE(status.contains("statusMessageParams")) << status.dump();
  }
}

TEST_F(ChecklistTest, ReportsOfAReplacedOperationAreDropped) {
  struct Case {
    std::string name;
    std::function<void(OperationMap&)> replace;
  };
  const Case cases[] = {
      {"a second start registered another operation",
       [](OperationMap& m) { m.Store("Kelvra", std::make_shared<appOperation>()); }},
      {"the operation was unregistered", [](OperationMap& m) { m.Store("Kelvra", nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    auto list = NewChecklist(Reporting(StepInProgress, 30));
    auto& step = list->AddStep("step");
    list->Start();
    ASSERT_TRUE(list->current());
    const Json before = Json(record_->Get());

    c.replace(operations_);
    EXPECT_FALSE(list->current());
    step.SetLocalizedMessage("desktopWindowsInstaller.status.installPaused");
    step.SetProgressPercentage(90);
    step.SetState(StepPaused);
    EXPECT_EQ(Json(record_->Get()), before);
    EXPECT_EQ(Events().size(), 1u);  // only Start's
  }
}

TEST_F(ChecklistTest, AChecklistWithoutAnOperationIsAlwaysCurrent) {
  record_ = std::make_shared<StatusRecord>();
  operations_.Store("Kelvra", std::make_shared<appOperation>());
  upgradeAppChecklist list("Kelvra", operations_, nullptr, record_, nullptr);
  EXPECT_TRUE(list.current());
  list.AddStep("step").SetProgressPercentage(12);
  EXPECT_EQ(record_->Get().installationPercentage, 12);
}

TEST_F(ChecklistTest, ANeverStartedChecklistEmitsNothingButItsReportsStillChangeTheRecord) {
  auto list = NewChecklist();
  auto& step = list->AddStep("step");
  step.SetLocalizedMessage("desktopWindowsInstaller.status.installingApp");
  step.SetProgressPercentage(20);
  step.SetState(StepInProgress);
  list->emitUpdate();
  EXPECT_TRUE(Events().empty());
  const auto s = record_->Get();
  EXPECT_EQ(s.statusMessageKey, "desktopWindowsInstaller.status.installingApp");
  EXPECT_EQ(s.installationPercentage, 20);
  EXPECT_EQ(s.installationStatus, "InProgress");

  list->Start();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0]["installationStatus"], Json(s));
}

TEST(ConsoleMarkerTest, FiveStatesHaveAMarkerAndPausedHasNone) {
  const std::pair<StepState, std::string_view> cases[] = {
      {StepPending, "[ ]"}, {StepInProgress, "[_]"}, {StepError, "[!]"},
      {StepSuccess, "[O]"}, {StepSkipped, "[.]"},    {StepPaused, ""},
  };
  for (const auto& [state, marker] : cases) EXPECT_EQ(consoleMarker(state), marker) << state.value();
}

}  // namespace
}  // namespace kelvra::checklist

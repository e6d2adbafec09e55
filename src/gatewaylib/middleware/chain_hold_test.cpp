/*
 * Checks that a request held on its I/O thread goes on from the holding step and is completed
 * once, and that no hold is made where the answer cannot wait. The steps are fakes that log their
 * name and thread kind into a shared list and put their holds into a pending list. The test then
 * acts as the event loop: it starts the chain with Run, takes holds from the list and calls Resume
 * with a chosen outcome. A counting completion stands for the owed answer and runs worker tasks
 * inline, so all effects are visible when Resume returns.
 */
#include "gatewaylib/middleware/chain_hold.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/middleware/chain.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// The answer given later: counts Complete, runs worker tasks at once.
class CountedCompletion : public platform::http::AnswerCompletion {
 public:
  void Complete() override { ++completed; }
  bool RunOnWorker(std::function<void()> work) override {
    ++worker_tasks;
    work();
    return true;
  }
  bool ClientGone() const override { return false; }
  void OnClientGone(std::function<void()>) override {}
  int completed = 0;
  int worker_tasks = 0;
};

// Holds the request on the I/O thread; the test plays the loop and resumes the holds.
class Holding : public Middleware {
 public:
  Holding(std::string name, std::vector<std::shared_ptr<ChainHold>>* pending,
          std::vector<std::string>* ran)
      : name_(std::move(name)), pending_(pending), ran_(ran) {}
  std::string Name() const override { return name_; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override {
    // Logged before Prepare, so a run that is refused a hold still shows up in the list.
    ran_->push_back(name_ + (x.may_block ? "@worker" : "@io"));
    auto hold = ChainHold::Prepare(x);
    if (!hold) return Outcome::WouldBlock();
    hold->Take(x);
    pending_->push_back(hold);
    return Outcome::Held();
  }

 private:
  std::string name_;
  std::vector<std::shared_ptr<ChainHold>>* pending_;
  std::vector<std::string>* ran_;
};

class Plain : public Middleware {
 public:
  Plain(std::string name, bool blocking, std::vector<std::string>* ran)
      : name_(std::move(name)), blocking_(blocking), ran_(ran) {}
  std::string Name() const override { return name_; }
  bool Blocking() const override { return blocking_; }
  Outcome ProcessRequest(Exchange& x, const Json&) override {
    ran_->push_back(name_ + (x.may_block ? "@worker" : "@io"));
    return Outcome::Next();
  }

 private:
  std::string name_;
  bool blocking_;
  std::vector<std::string>* ran_;
};

std::shared_ptr<const ErrorTemplates> JsonErrorTemplate() {
  return *ErrorTemplates::FromTexts({{"error.json", R"({"error": "{{.Message}}"})"}});
}

// Trace of the blocking case: "hold" parks at index 0 and is resumed with Next, the chain then
// stops before "blocking" at index 1, and the rest runs as one worker task. That gives "hold@io",
// "blocking@worker", "io@worker", one worker task and one completion.
TEST(ChainHold, TheChainGoesOnFromTheHoldingStepAndTheAnswerCompletesOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;  // "hold", "io", "blocking"
    std::vector<Outcome> resumed;    // what each hold comes back with, in turn
    std::vector<std::string> ran;
    std::string answer;
    int worker_tasks;
  };
  const std::vector<Case> cases = {
      {"resumed on the I/O thread",
       {"hold", "io"},
       {Outcome::Next()},
       {"hold@io", "io@io"},
       "200 final",
       0},
      {"an error after the wait",
       {"hold", "io"},
       {Outcome::Failed("Quota exceeded", 403)},
       {"hold@io"},
       "403 {\"error\": \"Quota exceeded\"}",
       0},
      {"a step that blocks after the wait moves to a worker",
       {"hold", "blocking", "io"},
       {Outcome::Next()},
       {"hold@io", "blocking@worker", "io@worker"},
       "200 final",
       1},
      {"held twice",
       {"hold", "hold", "io"},
       {Outcome::Next(), Outcome::Next()},
       {"hold@io", "hold@io", "io@io"},
       "200 final",
       0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    std::vector<std::shared_ptr<ChainHold>> pending;
    std::vector<std::shared_ptr<Middleware>> steps;
    for (const auto& kind : c.steps) {
      if (kind == "hold") {
        steps.push_back(std::make_shared<Holding>("hold", &pending, &ran));
      } else {
        steps.push_back(std::make_shared<Plain>(kind, kind == "blocking", &ran));
      }
    }
    auto chain = Chain::Build(std::make_shared<ApiContext>(), steps, JsonErrorTemplate(),
                              [](Exchange& x) { x.response.Write("final"); });
    ASSERT_TRUE(chain);
    auto completion = std::make_shared<CountedCompletion>();
    platform::http::Request request;
    request.method = "GET";
    platform::http::Response response;
    // Every claim on the answer gets the same counter, so completions by a hold and by a worker
    // add up in one place.
    response.AllowAnswerLater([completion] { return completion; });
    auto context = std::make_shared<ctx::RequestContext>();
    Exchange x{request, response, *context, (*chain)->api(), false, &context};
    // Nullopt means held here, not yet answered: each case starts with a "hold" step.
    EXPECT_EQ((*chain)->Run(x), std::nullopt) << c.name;
    for (const auto& outcome : c.resumed) {
      ASSERT_FALSE(pending.empty()) << c.name;
      EXPECT_EQ(completion->completed, 0) << c.name << ": not before the wait is over";
      // The newest hold is the one still waiting. In "held twice", resuming the first hold runs
      // the second step, which adds the hold for the next round.
      auto hold = pending.back();
      hold->Resume([&outcome](Exchange&) { return outcome; });
    }
    EXPECT_EQ(pending.size(), c.resumed.size()) << c.name;
    EXPECT_EQ(ran, c.ran) << c.name;
    EXPECT_EQ(std::to_string(response.Status()) + " " + std::string(response.Body()), c.answer)
        << c.name;
    // In "held twice" the first Resume must see that the second hold claimed the answer and leave
    // the completion to it; otherwise this would be 2.
    EXPECT_EQ(completion->completed, 1) << c.name;
    EXPECT_EQ(completion->worker_tasks, c.worker_tasks) << c.name;
  }
}

// Prepare returns null in both runs. On the I/O thread the step's WouldBlock makes Run stop at
// index 0; with `may_block` true there is nowhere left to move, so the same outcome becomes a 500.
TEST(ChainHold, NoHoldWhereTheAnswerCannotWaitOrOnAWorker) {
  std::vector<std::string> ran;
  std::vector<std::shared_ptr<ChainHold>> pending;
  auto chain = Chain::Build(std::make_shared<ApiContext>(),
                            {std::make_shared<Holding>("hold", &pending, &ran)},
                            JsonErrorTemplate(), [](Exchange& x) { x.response.Write("final"); });
  ASSERT_TRUE(chain);
  platform::http::Request request;
  platform::http::Response response;  // made by hand: it cannot answer later
  ctx::RequestContext context;
  Exchange x{request, response, context, (*chain)->api(), false};
  auto stopped = (*chain)->Run(x);
  ASSERT_EQ(stopped, std::optional<std::size_t>(0)) << "goes on on a worker instead";
  x.may_block = true;
  EXPECT_FALSE((*chain)->Run(x, *stopped));
  EXPECT_EQ(response.Status(), 500) << "a step that would block on a worker is at fault";
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace orv::gatewaylib::middleware

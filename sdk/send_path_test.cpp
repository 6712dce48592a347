/*
 * Checks the retry and logging layers with no network and no real waiting. ScriptedExchanger
 * stands in for the layer below, playing Steps as replies or failures and recording what it was
 * asked. Send wraps it in a RetryLayer whose sleeper and rebuild step leave traces too, and
 * returns them all as an Outcome. The DebugLayer test puts the same fake under a clock that moves
 * by itself.
 */
#include "sdk/send_path.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <variant>

#include "sdk/client.h"
#include "sdk/errors/client_error.h"

namespace sdk {
namespace {

using namespace std::chrono_literals;

// Answers each exchange from a script: a status (with an optional Retry-After) or a
// transport failure.
struct Step {
  int status = 0;  // 0: a transport failure of `kind`
  std::string retryAfter = {};
  http::FailureKind kind = http::FailureKind::kConnect;
};

http::Request Post(std::string url) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  return request;
}

class ScriptedExchanger : public Exchanger {
 public:
  explicit ScriptedExchanger(std::deque<Step> script) : script_(std::move(script)) {}
  errors::Result<http::Response> Exchange(const http::Request& request, const http::Options&,
                                          int attempt) override {
    // Recorded before the step is played, so attempts that end in a failure are counted as well.
    urls.push_back(request.url);
    attempts.push_back(attempt);
    Step step = script_.front();
    // The last step stays in the queue and answers all later exchanges, so {{500}} stands for 500
    // every time. The script must hold at least one step, since front() needs one.
    if (script_.size() > 1) script_.pop_front();
    if (step.status == 0) {
      // The text is the same for every kind, so the tests show that the kind alone selects the
      // retry rule.
      return errors::Fail(
          errors::Error::Make<http::TransportError>(step.kind, "dial tcp 1.2.3.4:443: refused"));
    }
    http::Response reply;
    reply.statusCode = step.status;
    if (!step.retryAfter.empty()) reply.header["Retry-After"] = {step.retryAfter};
    return reply;
  }
  std::vector<std::string> urls;
  std::vector<int> attempts;

 private:
  std::deque<Step> script_;
};

struct Outcome {
  errors::Result<http::Response> result;
  std::vector<std::string> urls;
  std::vector<std::chrono::nanoseconds> sleeps;
};

Outcome Send(RetryPolicy policy, std::deque<Step> script) {
  auto fake = std::make_shared<ScriptedExchanger>(std::move(script));
  Outcome run{errors::Fail(errors::Error::New("not sent")), {}, {}};
  Timing timing;
  // Notes the wait instead of sleeping. The reference to run is good because the layer is gone
  // before run is returned.
  timing.sleep = [&](std::chrono::nanoseconds d) { run.sleeps.push_back(d); };
  int signed_ = 0;
  RebuildFunc rebuild = [&]() -> errors::Result<Rebuilt> {
    ++signed_;
    // The first request has sig=0 and the n-th rebuild gives sig=n, so finding sig=i at attempt i
    // proves one rebuild before each retry and none before the first attempt.
    return Rebuilt{Post("https://h/?sig=" + std::to_string(signed_)), http::Options{}};
  };
  run.result = RetryLayer(fake, policy, timing).Send(Post("https://h/?sig=0"), {}, rebuild);
  run.urls = fake->urls;
  return run;
}

TEST(RetryLayer, AttemptRules) {
  struct Case {
    std::string name;
    RetryPolicy policy;
    std::deque<Step> script;
    int attempts;
    std::string outcome;  // "status N" or the error text
  };
  const std::string refused = "dial tcp 1.2.3.4:443: refused";
  // The policy pair is autoRetry and maxRetryTime, so {true, 3} allows four attempts and {true, 0}
  // makes the first attempt also the last. A step of {0} is a connect failure.
  const Case cases[] = {
      {"retry off: a 503 is the answer", {false, 3}, {{503}}, 1, "status 503"},
      {"retry off: a failure is returned as it is", {false, 3}, {{0}}, 1, refused},
      {"503, 503, 200", {true, 3}, {{503}, {503}, {200}}, 3, "status 200"},
      {"500 four times: the last reply stands", {true, 3}, {{500}}, 4, "status 500"},
      {"a 4xx is not retried", {true, 3}, {{429}, {200}}, 1, "status 429"},
      {"refused every time",
       {true, 3},
       {{0}},
       4,
       "[SDK.TimeoutError] The request timed out 4 times(4 for retry), perhaps we should have the "
       "threshold raised a little? Connect timeout. Please set a valid ConnectTimeout.\ncaused "
       "by:\n" +
           refused},
      {"the overall time-out on the last attempt",
       {true, 0},
       {{0, "", http::FailureKind::kClientTimeout}},
       1,
       "[SDK.TimeoutError] The request timed out 1 times(1 for retry), perhaps we should have the "
       "threshold raised a little? Read timeout. Please set a valid ReadTimeout.\ncaused by:\n" +
           refused},
      {"an unknown authority is never retried",
       {true, 3},
       {{0, "", http::FailureKind::kUnknownAuthority}},
       1,
       refused},
      {"a failure, then success", {true, 3}, {{0}, {200}}, 2, "status 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Send(c.policy, c.script);
    ASSERT_EQ(static_cast<int>(run.urls.size()), c.attempts);
    // Every attempt after the first went out signed anew.
    for (std::size_t i = 0; i < run.urls.size(); ++i) {
      EXPECT_EQ(run.urls[i], "https://h/?sig=" + std::to_string(i));
    }
    // Folds a reply or an error into one string, so a single column can state either result.
    std::string outcome =
        run.result ? "status " + std::to_string(run.result->statusCode) : run.result.error().Text();
    EXPECT_EQ(outcome, c.outcome);
    // No script here has a Retry-After, so any sleep would be a wait the layer made up by itself.
    EXPECT_TRUE(run.sleeps.empty());
  }
}

TEST(RetryLayer, WaitsWhatARetriedReplyAsksFor) {
  // 503 with "2" waits 2 s, "soon" does not parse and "0" is no wait, so both are retried at once,
  // and the 200 ends the call with its "9" unread.
  Outcome run = Send({true, 3}, {{503, "2"}, {500, "soon"}, {503, "0"}, {200, "9"}});
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->statusCode, 200);
  EXPECT_EQ(run.urls.size(), 4u);
  // Only whole seconds count; a reply that is not retried makes no wait.
  EXPECT_EQ(run.sleeps, std::vector<std::chrono::nanoseconds>{2s});

  // Without retries, and after the last attempt, nothing waits.
  EXPECT_TRUE(Send({false, 3}, {{503, "5"}}).sleeps.empty());
  // One retry means two attempts: the 1 s of the first reply is waited, while the second reply is
  // the last and is returned with its 7 unused.
  Outcome last = Send({true, 1}, {{503, "1"}, {503, "7"}});
  EXPECT_EQ(last.sleeps, std::vector<std::chrono::nanoseconds>{1s});
  EXPECT_EQ(last.result->statusCode, 503);
}

TEST(DebugLayer, LogsEachAttemptWithItsCostOnTheGivenClock) {
  auto fake = std::make_shared<ScriptedExchanger>(std::deque<Step>{{503}, {0}});
  std::ostringstream out;
  CallLog log(std::make_shared<Logger>("info", &out, "{method} {target} {code} {cost} [{error}]"));
  auto now = std::chrono::steady_clock::time_point{};
  Timing timing;
  // Each reading returns the time and then moves it on by 1.5 s. The layer reads once before and
  // once after an exchange, so every attempt costs 1.5s; an extra reading in between would show as
  // 3s.
  timing.now = [&] {
    auto t = now;
    now += 1500ms;
    return t;
  };
  DebugLayer layer(fake, log, timing);
  http::Request request = Post("https://h/p?SecurityToken=tok&a=1");
  request.method = "GET";
  ASSERT_TRUE(layer.Exchange(request, {}, 0));
  ASSERT_FALSE(layer.Exchange(request, {}, 1));
  // The second Exchange already rendered the first attempt's line, with no error. The second line
  // comes out only through this call, which also supplies its error text.
  log.Render(errors::Error::New("gave up"));
  // The second line has two spaces before the cost because the failed attempt has no {code} and
  // the 503 was cleared.
  EXPECT_EQ(out.str(),
            "[INFO]GET /pSecurityToken=******&a=1 503 1.5s []\n"
            "[INFO]GET /pSecurityToken=******&a=1  1.5s [gave up]\n");
  EXPECT_EQ(fake->attempts, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace sdk

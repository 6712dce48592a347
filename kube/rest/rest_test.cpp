/*
 * Tests the REST client from URL building to request logging without a network. A test queues
 * answers on a FakeTransport, sends requests through a RESTClient or DynamicClient, then checks
 * the result, the recorded requests or the captured stderr. Queued answers are used up in push
 * order, so they must be pushed in the order the calls will consume them. The default warning
 * handler and the log verbosity are process-wide, so tests that change them also reset them.
 */
#include <gtest/gtest.h>

#include "kube/api/errors.h"
#include "kube/api/status.h"
#include "kube/rest/client.h"
#include "kube/rest/dynamic.h"
#include "kube/rest/fake_transport_test.h"
#include "kube/rest/transport.h"
#include "kube/rest/warning_header.h"
#include "kube/rest/warnings.h"
#include "kube/util/clock.h"
#include "kube/util/log.h"

namespace kube::rest {

// Stand-ins for the process-wide handler, used only while its own source is not linked into
// this binary; the library's definitions take precedence whenever they are present.
namespace {
std::shared_ptr<WarningHandler>& HandlerSlot() {
  // A function-local static is built on first use, so the slot is ready even if it is reached
  // during static initialisation.
  static std::shared_ptr<WarningHandler> handler;
  return handler;
}
}  // namespace
__attribute__((weak)) void SetDefaultWarningHandler(std::shared_ptr<WarningHandler> handler) {
  HandlerSlot() = std::move(handler);
}
__attribute__((weak)) std::shared_ptr<WarningHandler> DefaultWarningHandler() {
  return HandlerSlot();
}

namespace {

using testing::FakeTransport;

// Joins each warning into one string, "299 - deprecated" for example, so a test can compare the
// text and the order of calls together.
class RecordingHandler : public WarningHandler {
 public:
  void HandleWarningHeader(int code, std::string_view agent, std::string_view text) override {
    seen.push_back(std::to_string(code) + " " + std::string(agent) + " " + std::string(text));
  }
  std::vector<std::string> seen;
};

// The test keeps its own pointer to the fake, to push answers and read requests after the client
// is built. The default host names no scheme, and the URLs expected below start with http for it.
std::shared_ptr<RESTClient> NewClient(std::shared_ptr<FakeTransport> fake,
                                      std::string host = "example.com:6443") {
  Config config;
  config.host = std::move(host);
  config.transport = fake;
  auto client = RESTClient::New(config);
  EXPECT_TRUE(client);
  return *client;
}

TEST(HTTP, CanonicalHeaderKeys) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("X-REQUEST-ID"), "X-Request-Id");
  // The space is not a token character, so the name must come back unchanged.
  EXPECT_EQ(CanonicalHeaderKey("bad header"), "bad header");
}

TEST(HTTP, URLParseAndString) {
  auto u = URL::Parse("https://h:1/api/v1/namespaces/a%20b/pods?b=2&labelSelector=app%3Dweb&a=x+y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "h:1");
  EXPECT_EQ(u->path, "/api/v1/namespaces/a b/pods");
  ASSERT_EQ(u->query.size(), 3u);
  // Parse keeps the order of the text, so index 1 is labelSelector and index 2 is a. The pair is
  // split at its first '=' before decoding, which is why %3D can end up inside the value.
  EXPECT_EQ(u->query[1].second, "app=web");
  EXPECT_EQ(u->query[2].second, "x y");
  // Go orders the query by key and escapes "=" inside values.
  EXPECT_EQ(u->String(),
            "https://h:1/api/v1/namespaces/a%20b/pods?a=x+y&b=2&labelSelector=app%3Dweb");
  // 'z' is not a hex digit, so the escape fails and the error passes out of Parse.
  EXPECT_FALSE(URL::Parse("http://h/%zz"));
}

// Most checks here read the built URL or headers without sending anything. The final call does try
// to send and must be refused before it reaches the fake.
TEST(Request, BuildsPathsHeadersAndQuery) {
  auto fake = std::make_shared<FakeTransport>();
  auto client = NewClient(fake);
  struct Case {
    Request request;
    std::string url;
  };
  // An empty group maps to /api/v1 and a named one to /apis/GROUP/VERSION. The resource "Pods" is
  // expected in lower case. An empty namespace, or a resource that is not scoped to one, leaves
  // out the namespaces segment altogether.
  std::vector<Case> cases = {
      {client->Get()
           .GroupVersion({"", "v1"})
           .Namespace("demo")
           .Resource("Pods")
           .Param("limit", "500"),
       "http://example.com:6443/api/v1/namespaces/demo/pods?limit=500"},
      {client->Get()
           .GroupVersion({"apps", "v1"})
           .Namespace("demo")
           .Resource("deployments")
           .Name("web")
           .SubResource("scale"),
       "http://example.com:6443/apis/apps/v1/namespaces/demo/deployments/web/scale"},
      {client->Get().GroupVersion({"", "v1"}).Namespace("").Resource("pods"),
       "http://example.com:6443/api/v1/pods"},
      {client->Get().GroupVersion({"", "v1"}).NamespaceIfScoped("demo", false).Resource("nodes"),
       "http://example.com:6443/api/v1/nodes"},
      {client->Get().AbsPath("/openapi/v2"), "http://example.com:6443/openapi/v2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.URLString(), c.url);

  auto req = client->Patch(kMergePatchType)
                 .GroupVersion({"", "v1"})
                 .Resource("pods")
                 .Name("x")
                 .Body("{}")
                 .Build();
  EXPECT_EQ(req.header["Content-Type"], std::vector<std::string>{"application/merge-patch+json"});
  EXPECT_EQ(req.header["Accept"], std::vector<std::string>{"application/json"});
  EXPECT_FALSE(req.header["User-Agent"].empty());

  // Asking for a table shows in two places, the Accept header and the includeObject parameter, and
  // both are checked.
  auto table = client->Get().GroupVersion({"", "v1"}).Resource("pods").AcceptTable(true).Build();
  EXPECT_EQ(table.header["Accept"][0], kTableAccept);
  EXPECT_EQ(table.url.String(), "http://example.com:6443/api/v1/pods?includeObject=Object");

  // The builder chain does not stop at a bad name; the error comes out of Do.
  auto bad = client->Get().Resource("pods").Name("a/b").Do();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid resource name \"a/b\": [may not contain '/']");
  EXPECT_TRUE(fake->requests.empty());
}

// The tunnel carries paths decoded, so a name holding '?' or '#' would cut the path short and
// address another object; such names never reach the transport.
TEST(Request, RefusesNamesThatWouldLeaveTheirPathSegment) {
  auto fake = std::make_shared<FakeTransport>();
  auto client = NewClient(fake);
  struct Case {
    std::string ns, name, message;
  };
  // The first rows test the name and the last three the namespace, which follows the same rules
  // but has its own message prefix. A name with several bad characters gets one message listing
  // each reason: "a/b?c#d" has three.
  std::vector<Case> cases = {
      {"demo", "standalone?x=1", "invalid resource name \"standalone?x=1\": [may not contain '?']"},
      {"demo", "a#b", "invalid resource name \"a#b\": [may not contain '#']"},
      {"demo", "a%2F", "invalid resource name \"a%2F\": [may not contain '%']"},
      {"demo", "..", "invalid resource name \"..\": [may not be '..']"},
      {"demo", ".", "invalid resource name \".\": [may not be '.']"},
      {"demo", "a/b?c#d",
       "invalid resource name \"a/b?c#d\": [may not contain '/' may not contain '?' may not "
       "contain '#']"},
      {"demo?x=1", "web", "invalid namespace \"demo?x=1\": [may not contain '?']"},
      {"demo#top", "web", "invalid namespace \"demo#top\": [may not contain '#']"},
      {"..", "web", "invalid namespace \"..\": [may not be '..']"},
  };
  for (const auto& c : cases) {
    auto got =
        client->Get().GroupVersion({"", "v1"}).Namespace(c.ns).Resource("pods").Name(c.name).Do();
    ASSERT_FALSE(got) << c.ns << "/" << c.name;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // A list has no name, so this shows that the namespace is checked without one.
  auto list = client->Get().GroupVersion({"", "v1"}).Namespace("demo?x=1").Resource("pods").Do();
  ASSERT_FALSE(list);
  // The fake records a request before answering it, so an empty list proves that none of the calls
  // above was sent.
  EXPECT_TRUE(fake->requests.empty());
}

// A client whose transport retries as TransportFor's does, waiting on a fake clock.
std::shared_ptr<RESTClient> ClientWithClock(std::shared_ptr<FakeTransport> fake,
                                            std::shared_ptr<FakeClock> clock) {
  // The retry layer sits directly on the fake, so each attempt is recorded as a request of its
  // own. Waits add up on the fake clock, where Slept reads the total, and do not slow the test.
  return std::make_shared<RESTClient>(*URL::Parse("http://example.com:6443"),
                                      std::make_shared<RetryRoundTripper>(fake, clock),
                                      ContentConfig{}, "test", nullptr);
}

// As client-go: a 429 or 5xx answer that names a wait in seconds is tried again after it.
TEST(Request, RetriesWhenTheServerAsksToWait) {
  auto fake = std::make_shared<FakeTransport>();
  auto clock = std::make_shared<FakeClock>();
  auto client = ClientWithClock(fake, clock);
  // Two answers ask for a wait, of 1 and 2 seconds, before the 201: three requests and 3 seconds
  // slept in all.
  fake->Push(429, "slow down", {{"Retry-After", {"1"}}});
  fake->Push(503, "busy", {{"Retry-After", {"2"}}});
  fake->Push(201, R"({"kind":"Pod"})");
  auto created =
      client->Post().GroupVersion({"", "v1"}).Namespace("d").Resource("pods").Body("{}").Do();
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->status_code, 201);
  ASSERT_EQ(fake->requests.size(), 3u);
  // A retry must send the whole body again, not an empty one.
  for (const auto& r : fake->requests) EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(clock->Slept(), std::chrono::seconds(3));

  struct Case {
    std::string name;
    int code;
    std::string retry_after;
    size_t requests;
  };
  // The answer under test is queued ahead of a 200, so the request count tells what happened: 1
  // means the first answer was final, 2 means the 200 was fetched as well. No row may sleep, since
  // "-5" is retried without a wait.
  std::vector<Case> cases = {
      {"5xx without Retry-After is final", 500, "", 1},
      {"4xx other than 429 is final", 404, "1", 1},
      {"an HTTP date is not a number of seconds", 503, "Wed, 21 Oct 2015 07:28:00 GMT", 1},
      {"a negative wait retries at once", 502, "-5", 2},
  };
  for (const auto& c : cases) {
    auto f = std::make_shared<FakeTransport>();
    auto c2 = std::make_shared<FakeClock>();
    Header h;
    // An empty string here means that the header is absent, not that it is present with an empty
    // value.
    if (!c.retry_after.empty()) h["Retry-After"] = {c.retry_after};
    f->Push(c.code, "", h);
    f->Push(200, "{}");
    auto got = ClientWithClock(f, c2)->Get().AbsPath("/api").DoRaw();
    // DoRaw returns even the 500 and 404 answers as a success, so this holds for rows without a
    // retry too.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(f->requests.size(), c.requests) << c.name;
    EXPECT_EQ(c2->Slept(), std::chrono::seconds(0)) << c.name;
  }
}

TEST(Request, GivesUpAfterTenRetriesWithTheLastAnswer) {
  auto clock = std::make_shared<FakeClock>();
  // A handler gives the same answer for as long as it is asked; a queue would run out and turn the
  // result into a transport failure.
  auto fake = std::make_shared<FakeTransport>([](const HTTPRequest&) -> Result<HTTPResponse> {
    HTTPResponse r;
    r.status_code = 429;
    r.header["Retry-After"] = {"7"};
    r.body =
        R"({"kind":"Status","status":"Failure","reason":"TooManyRequests","message":"too many requests","code":429})";
    return r;
  });
  auto got = ClientWithClock(fake, clock)->Get().GroupVersion({"", "v1"}).Resource("pods").Do();
  ASSERT_FALSE(got);
  // The message is the one in the body of the last answer, not a text about retries.
  EXPECT_EQ(got.error().Message(), "too many requests");
  // One first attempt and ten retries make 11 requests; ten waits of 7 seconds make 70.
  EXPECT_EQ(fake->requests.size(), 11u);
  EXPECT_EQ(clock->Slept(), std::chrono::seconds(70));
}

// Six answers are queued and get() is called six times, in the same order. The last request then
// finds the queue empty, which serves as the transport failure.
TEST(Request, DecodesErrorsInOnePlace) {
  auto fake = std::make_shared<FakeTransport>();
  auto client = NewClient(fake);
  fake->Push(200, R"({"kind":"Pod"})");
  fake->Push(
      404,
      R"({"kind":"Status","status":"Failure","reason":"NotFound","message":"pods \"x\" not found","code":404})");
  // This body is no Status object, so the message has to be built from the status code and the
  // request: verb, resource and name.
  fake->Push(404, "404 page not found", {{"Content-Type", {"text/plain"}}});
  // The HTTP code says success but the body is a failed Status, and the body must win.
  fake->Push(200, R"({"kind":"Status","status":"Failure","reason":"Conflict","message":"no"})");
  // The same failure with spaces and a newline between tokens, so finding it cannot depend on
  // compact JSON.
  fake->Push(200, "{\"kind\" :\n \"Status\", \"status\": \"Failure\", \"reason\": \"Conflict\"}");
  // Here "Status" is only a column name and the kind is Table, so the answer must not be taken for
  // an error.
  fake->Push(200, R"({"kind":"Table","columnDefinitions":[{"name":"Status"}],"rows":[]})");

  auto get = [&] {
    return client->Get()
        .GroupVersion({"", "v1"})
        .Namespace("d")
        .Resource("pods")
        .Name("x")
        .DoJSON();
  };
  ASSERT_TRUE(get());
  auto status = get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "pods \"x\" not found");
  EXPECT_TRUE(api::IsNotFound(status.error()));
  auto plain = get();
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(),
            "the server could not find the requested resource (get pods x)");
  auto failed = get();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(api::IsConflict(failed.error()));
  auto spaced = get();
  ASSERT_FALSE(spaced);
  EXPECT_TRUE(api::IsConflict(spaced.error()));
  EXPECT_TRUE(get()) << "a table with a Status column is a success";

  // The transport's own failure keeps method, URL and host for the fatal handler.
  auto down = client->Get().AbsPath("/api").Do();
  ASSERT_FALSE(down);
  // As looks for the typed error behind the returned one; its fields keep the host and URL apart
  // from the message text.
  auto* te = down.error().As<api::TransportError>();
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->host, "example.com:6443");
  EXPECT_EQ(te->url, "http://example.com:6443/api");
  // With position 0, rfind can match only at the start, so this is a prefix test; the remainder is
  // the fake's own wording.
  EXPECT_EQ(down.error().Message().rfind("Get \"http://example.com:6443/api\": fake transport", 0),
            0u);
}

TEST(Warnings, ParsesHeaderForms) {
  auto ws = ParseWarningHeaders(
      {{"Warning",
        {R"(299 - "first \"w\"", 299 - "second" "Tue, 15 Dec 2026 02:16:25 GMT")",
         R"(299 agent "third",bogus)"}}});
  // The first value holds two warnings and the second holds one. The malformed "bogus" is dropped
  // without losing "third" before it, and the quoted date does not become part of the text.
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(ws[0].text, "first \"w\"");
  EXPECT_EQ(ws[1].text, "second");
  EXPECT_EQ(ws[2].agent, "agent");
  EXPECT_EQ(ws[2].code, 299);
  // A two-digit code is malformed, so nothing is returned.
  EXPECT_TRUE(ParseWarningHeader("29 - \"x\"").empty());
  // A transport may deliver the name in lower case, and it must still be found.
  EXPECT_EQ(ParseWarningHeaders({{"warning", {"299 - \"lower\""}}}).size(), 1u);
}

// The answer is a 404, so Do fails, yet both warnings packed into its one header value must reach
// the handler in order.
TEST(Warnings, EveryResponseFeedsTheHandler) {
  auto handler = std::make_shared<RecordingHandler>();
  SetDefaultWarningHandler(handler);
  auto fake = std::make_shared<FakeTransport>();
  fake->Push(404, "", {{"Warning", {"299 - \"deprecated\", 299 - \"again\""}}});
  auto client = NewClient(fake);
  EXPECT_FALSE(client->Get().AbsPath("/apis/x").Do());
  // The handler is process-wide; left in place, it would go on collecting warnings from later
  // tests.
  SetDefaultWarningHandler(nullptr);
  EXPECT_EQ(handler->seen, (std::vector<std::string>{"299 - deprecated", "299 - again"}));
}

// The header literal is split after \x9b because a hex escape takes in all the hex digits that
// follow, and would swallow the 31 of "31m".
TEST(Warnings, ControlCharactersReachTheHandlerEscaped) {
  auto handler = std::make_shared<RecordingHandler>();
  SetDefaultWarningHandler(handler);
  auto fake = std::make_shared<FakeTransport>();
  // A tunnelled reply may carry any bytes in a header: ESC sequences, BEL, CR, C1 controls.
  fake->Push(200, "{}",
             {{"Warning",
               {"299 - \"\x1b]0;owned\a\x1b[2Jclear\rback\x7f\xc2\x9b"
                "31m caf\xc3\xa9\ttab\""}}});
  auto client = NewClient(fake);
  EXPECT_TRUE(client->Get().AbsPath("/api").Do());
  SetDefaultWarningHandler(nullptr);
  ASSERT_EQ(handler->seen.size(), 1u);
  EXPECT_EQ(handler->seen[0],
            "299 - \\x1b]0;owned\\a\\x1b[2Jclear\\rback\\x7f\\u009b31m caf\xc3\xa9\ttab");
}

TEST(Transport, MasksSecrets) {
  struct Case {
    std::string name, value, shown;
  };
  // The scheme word stays readable and the credential after it is masked; in the "key:sig" form
  // the part before the colon stays as well. "Basic" alone has no credential to hide. The
  // lower-case row shows that the header name is matched without regard to case.
  std::vector<Case> cases = {
      {"Authorization", "Bearer abc", "Bearer <masked>"},
      {"authorization", "dresk key:sig", "dresk key:<masked>"},
      {"Authorization", "Basic", "Basic"},
      {"X-Security-Token", "t", "<masked>"},
      {"Accept", "application/json", "application/json"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskHeaderValue(c.name, c.value), c.shown) << c.name;
}

TEST(Transport, LogsRequestsAtVerbosity) {
  auto fake = std::make_shared<FakeTransport>();
  fake->Push(200, "{\"a\":1}", {{"Content-Type", {"application/json"}}});
  fake->Push(200, "{}");
  auto client = NewClient(fake, "https://h");
  kube::log::SetVerbosity(6);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(client->Get().AbsPath("/api").Do());
  std::string six = ::testing::internal::GetCapturedStderr();
  // The duration differs from run to run, so the line is checked on both sides of the number.
  EXPECT_NE(six.find("] GET https://h/api 200 OK in "), std::string::npos) << six;
  EXPECT_NE(six.find(" milliseconds\n"), std::string::npos);

  kube::log::SetVerbosity(8);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(client->Post()
                  .AbsPath("/x")
                  .SetHeader("Authorization", "Bearer s3cr3t")
                  .Body("{\"b\":\"q\"}")
                  .Do());
  std::string eight = ::testing::internal::GetCapturedStderr();
  // Verbosity goes back to 0 before the checks, so a failed expectation cannot leave later tests
  // logging.
  kube::log::SetVerbosity(0);
  // The leading "] " ties each text to the end of the log line's prefix. Bodies are logged as
  // quoted strings, so the quotes inside the JSON appear with backslashes.
  for (std::string want :
       {"] \"Request Body\" body=\"{\\\"b\\\":\\\"q\\\"}\"\n", "] POST https://h/x\n",
        "] Request Headers:\n", "]     Authorization: Bearer <masked>\n",
        "] Response Status: 200 OK in ", "] Response Headers:\n",
        "] \"Response Body\" body=\"{}\"\n"}) {
    EXPECT_NE(eight.find(want), std::string::npos) << want << "\n" << eight;
  }
  // The masked header line alone would not show that the token is missing elsewhere, so the whole
  // output is searched.
  EXPECT_EQ(eight.find("s3cr3t"), std::string::npos);
}

// Pages of one item are followed from t1 to t2, where the server answers 410 and the list is
// fetched again in a single piece.
TEST(Dynamic, ListAllFollowsContinueTokens) {
  auto fake = std::make_shared<FakeTransport>();
  fake->Push(
      200,
      R"({"kind":"PodList","metadata":{"continue":"t1","resourceVersion":"1"},"items":[{"a":1}]})");
  fake->Push(200, R"({"kind":"PodList","metadata":{"continue":"t2"},"items":[{"a":2}]})");
  fake->Push(410, R"({"kind":"Status","status":"Failure","reason":"Expired","code":410})");
  fake->Push(
      200,
      R"({"kind":"PodList","metadata":{"resourceVersion":"9"},"items":[{"a":1},{"a":2},{"a":3}]})");
  DynamicClient dyn(NewClient(fake));
  ListOptions opts;
  opts.label_selector = "app=web";
  auto all = dyn.Resource({"", "v1", "pods"}, "demo").ListAll(opts, 1);
  ASSERT_TRUE(all) << all.error().Message();
  // Three items, not five: the two gathered before the token expired are thrown away when the list
  // restarts.
  EXPECT_EQ((*all)["items"].size(), 3u);
  EXPECT_FALSE((*all)["metadata"].contains("continue"));
  // Two pages, the expired request and the full list make four.
  ASSERT_EQ(fake->requests.size(), 4u);
  EXPECT_EQ(fake->requests[0].url.String(),
            "http://example.com:6443/api/v1/namespaces/demo/pods?labelSelector=app%3Dweb&limit=1");
  // The query is written in key order, so continue comes ahead of labelSelector whenever it was
  // added.
  EXPECT_EQ(fake->requests[1].url.String(),
            "http://example.com:6443/api/v1/namespaces/demo/"
            "pods?continue=t1&labelSelector=app%3Dweb&limit=1");
  // After the expired token the list restarts whole, without limit or continue.
  EXPECT_EQ(fake->requests[3].url.String(),
            "http://example.com:6443/api/v1/namespaces/demo/pods?labelSelector=app%3Dweb");
}

// Create sends its options in the query and keeps the body for the object, while Delete sends its
// options as a JSON body.
TEST(Dynamic, WriteOptionsTravelAsQueryAndBody) {
  auto fake = std::make_shared<FakeTransport>();
  fake->Push(201, R"({"kind":"Deployment"})");
  // A Status can also report success, and Delete must not take this one for an error.
  fake->Push(200, R"({"kind":"Status","status":"Success"})");
  DynamicClient dyn(NewClient(fake));
  auto deploys = dyn.Resource({"apps", "v1", "deployments"}, "demo");
  WriteOptions w;
  w.dry_run = true;
  w.field_manager = "kubectl-create";
  ASSERT_TRUE(deploys.Create({{"metadata", {{"name", "web"}}}}, w));
  DeleteOptions d;
  d.propagation_policy = "Foreground";
  // Zero is a real setting here, not "unset", so it has to appear in the body.
  d.grace_period_seconds = 0;
  ASSERT_TRUE(deploys.Delete("web", d));
  EXPECT_EQ(fake->requests[0].url.String(),
            "http://example.com:6443/apis/apps/v1/namespaces/demo/"
            "deployments?dryRun=All&fieldManager=kubectl-create");
  EXPECT_EQ(fake->requests[0].body, R"({"metadata":{"name":"web"}})");
  EXPECT_EQ(fake->requests[1].method, "DELETE");
  // The body is compared as exact text, so it relies on the JSON library writing object keys in
  // sorted order.
  EXPECT_EQ(
      fake->requests[1].body,
      R"({"apiVersion":"v1","gracePeriodSeconds":0,"kind":"DeleteOptions","propagationPolicy":"Foreground"})");
}

}  // namespace
}  // namespace kube::rest

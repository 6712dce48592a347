/*
 * Exercises the tunnel against a scripted API client, with no network: a test sets the client's
 * answer, sends a Kubernetes request through the transport, then checks the service call the
 * client recorded and the response that came back. A request with a body writer makes the fake
 * feed the reply to the transport's sink in pieces; without one the reply is returned whole, so
 * both ways of reading are covered. The JSON writer and the body scanner are also tested directly,
 * and one test puts the toolkit's REST client on top. The answer must be set before the call it
 * serves, and the recorded calls are read only after the calls have returned.
 */
#include "pkg/proxy/transport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "kube/api/errors.h"
#include "kube/rest/client.h"
#include "pkg/proxy/request.h"
#include "sdk/errors/client_error.h"
#include "sdk/utils/utils.h"

namespace tavor::proxy {
namespace {

using kube::rest::HTTPRequest;
using kube::rest::URL;

// What the fake API client saw of one call.
struct SeenCall {
  std::string scheme, method, domain, pathPattern, version, apiName, product, serviceCode,
      endpointType, content;
  sdk::utils::StringMap headers;
};

// Answers every call with a scripted reply body (HTTP 200) or error, and records the calls.
class FakeAPIClient : public APIClient {
 public:
  // Runs outside the lock and possibly on several threads at once, so an answer used by concurrent
  // calls must not change shared state unguarded. The error branch stands for a failed service
  // call, not for a Kubernetes error status.
  std::function<sdk::errors::Result<std::string>(const SeenCall&)> answer;
  // Bytes per piece handed to a body sink; 0 ignores sinks (a transport that cannot stream).
  size_t stream_piece = 7;

  sdk::errors::Result<sdk::responses::CommonResponse> ProcessCommonRequest(
      sdk::requests::CommonRequest& request) override {
    // Filled by position, and ten of the fields are strings: the order here must follow the
    // declaration in SeenCall, since a swap would still compile and put values under the wrong
    // names.
    SeenCall seen{request.GetScheme(),  request.GetMethod(), request.GetDomain(),
                  request.PathPattern,  request.Version,     request.ApiName,
                  request.Product,      request.ServiceCode, request.EndpointType,
                  request.GetContent(), request.GetHeaders()};
    {
      // Held only for the append, so that concurrent calls can overlap while they compute their
      // answers.
      std::lock_guard lock(mutex_);
      calls.push_back(seen);
    }
    auto body = answer(seen);
    // Returned before the sink sees a byte, so Started() stays false and RoundTrip takes its
    // ordinary error path even for a streaming caller.
    if (!body) return std::unexpected(body.error());
    sdk::http::Response reply;
    // The status of the service call, not of Kubernetes: a 404 from Kubernetes still comes with
    // 200 here and carries its 404 as "code" inside the body.
    reply.statusCode = 200;
    reply.status = "200 OK";
    // RoundTrip sets a sink only when the request has a body writer. Pieces of 7 bytes cut through
    // keys such as "requestId" and through the 4-character base64 groups, so the reader has to
    // keep its state from one piece to the next.
    if (const auto& sink = request.GetBodySink(); sink && stream_piece > 0) {
      // As the libcurl transport does: the body goes to the sink as it arrives, and a refusal
      // stops the transfer.
      for (size_t at = 0; at < body->size(); at += stream_piece) {
        if (!sink(std::string_view(*body).substr(at, stream_piece))) {
          return sdk::errors::Fail(
              sdk::errors::Error::New("Post \"https://h/\": Failure writing output"));
        }
      }
      // What went to the sink is not returned as well, so the transport has to build its response
      // from the stream. An empty reply never reaches the sink and goes through the path for whole
      // replies.
      body->clear();
    }
    reply.body = *body;
    sdk::responses::CommonResponse response;
    (void)response.parseFromHttpResponse(reply);
    return response;
  }

  std::vector<SeenCall> calls;

 private:
  // Guards calls while round trips run. Tests read calls without it, which is sound only once the
  // calls have returned and their threads are joined.
  std::mutex mutex_;
};

// Builds a reply record by pasting its parts in unescaped, so header_json must be valid JSON
// itself. "code" comes before "body", the order that lets a streamed body be handed on as it
// arrives: Reply(200, "aGk=") gives {"requestId":"R1","code":200,"body":"aGk="}.
std::string Reply(int code, std::string_view body_base64, std::string header_json = "") {
  std::string out = R"({"requestId":"R1","code":)" + std::to_string(code);
  out += R"(,"body":")" + std::string(body_base64) + "\"";
  if (!header_json.empty()) out += R"(,"header":)" + header_json;
  return out + "}";
}

HTTPRequest Request(std::string method, std::string url, std::string body = {}) {
  HTTPRequest r;
  r.method = std::move(method);
  r.url = URL::Parse(url).value();
  r.body = std::move(body);
  r.header["Accept"] = {"application/json"};
  // A toolkit-like value that must not reach the server: HttpRequestInjector replaces it with
  // kTunnelUserAgent.
  r.header["User-Agent"] = {"kubectl/v1.30 (linux/amd64)"};
  return r;
}

// Shares one fake between the test and the transport, so a test can change the answer and inspect
// the calls afterwards. api must be declared before transport, whose initializer uses it. The
// delegate can be null because RoundTrip never touches it.
struct TunnelTest : ::testing::Test {
  std::shared_ptr<FakeAPIClient> api = std::make_shared<FakeAPIClient>();
  Transport transport{nullptr, api};
  void SetUp() override {
    api->answer = [](const SeenCall&) -> sdk::errors::Result<std::string> {
      // "e30=" is base64 for "{}", a small success for tests that look only at the request.
      return Reply(200, "e30=");
    };
  }
};

TEST_F(TunnelTest, GetWithoutQueryOrBodyTravelsAsOneSignedProxyCall) {
  auto response =
      transport.RoundTrip(Request("GET", "http://127.0.0.1:8443/api/v1/namespaces/demo/pods"));
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(api->calls.size(), 1u);
  const SeenCall& call = api->calls[0];
  // Compared as raw text rather than parsed, which also fixes the order of the keys, the empty
  // "content" and the replaced User-Agent.
  EXPECT_EQ(
      call.content,
      R"({"path":"/api/v1/namespaces/demo/pods","method":"GET","contentType":"application/json","content":"",)"
      R"("header":{"Accept":["application/json"],"User-Agent":["tavorctl"]}})");
  EXPECT_EQ(call.scheme, "https");
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.domain, "127.0.0.1:8443");
  EXPECT_EQ(call.pathPattern, "/pop/v1/apiserver/proxy");
  EXPECT_EQ(call.version, "2019-05-06");
  EXPECT_EQ(call.apiName, "VirtualServerProxy");
  EXPECT_EQ(call.product, "tavor");
  EXPECT_EQ(call.serviceCode, "serverless");
  EXPECT_EQ(call.endpointType, "openAPI");
  EXPECT_EQ(call.headers.at("Content-Type"), "application/json");
  // Neither request injector names this header or Accept-Encoding; they come with the SDK's common
  // request.
  EXPECT_EQ(call.headers.at("x-sdk-invoke-type"), "common");
  EXPECT_EQ(call.headers.at("Accept-Encoding"), "identity");

  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body, "{}");
  // Request() sets no protocol, so this is the default of HTTPRequest, copied over by
  // HttpRequestInjector along with the version numbers parsed from it.
  EXPECT_EQ(response->proto, "HTTP/1.1");
  EXPECT_EQ(response->proto_major, 1);
  EXPECT_EQ(response->proto_minor, 1);
}

// The query is parsed into decoded pairs, then sorted and encoded again by TunnelPath. So
// "app%3Dweb" is held as "app=web" and comes out as "app%3Dweb", not "app%253Dweb"; and "B" (0x42)
// sorts before "a" (0x61).
TEST_F(TunnelTest, PathCarriesTheQueryInCanonicalForm) {
  struct Case {
    std::string url;
    std::string path;
  } cases[] = {
      {"http://h/api/v1/pods?limit=500&labelSelector=app%3Dweb",
       "/api/v1/pods?labelSelector=app%3Dweb&limit=500"},
      {"http://h/api/v1/pods?fieldSelector=a+b&x=%2F%26%C3%A9",
       "/api/v1/pods?fieldSelector=a+b&x=%2F%26%C3%A9"},
      // Values of one name keep their order; names sort bytewise (upper case first).
      {"http://h/p?b=2&a=z&a=y&B=1", "/p?B=1&a=z&a=y&b=2"},
      // The path itself stays decoded.
      {"http://h/api/v1/namespaces/a%20b/pods", "/api/v1/namespaces/a b/pods"},
      {"http://h/api?empty=", "/api?empty="},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(transport.RoundTrip(Request("GET", c.url))) << c.url;
    auto sent = nlohmann::json::parse(api->calls.back().content);
    EXPECT_EQ(sent["path"], c.path) << c.url;
  }
}

TEST_F(TunnelTest, BodyTravelsAsTextAndTheRealContentTypeInTheHeader) {
  auto req =
      Request("PATCH", "https://tavor.r.example.com/apis/apps/v1/namespaces/demo/deployments/web",
              R"({"spec":{"replicas":3},"note":"é ✓"})");
  // The tunnel's own contentType stays "application/json" whatever is set here; the server can
  // learn the real type only from the header.
  req.header["Content-Type"] = {"application/merge-patch+json"};
  ASSERT_TRUE(transport.RoundTrip(req));
  auto sent = nlohmann::json::parse(api->calls.back().content);
  EXPECT_EQ(sent["method"], "PATCH");
  EXPECT_EQ(sent["contentType"], "application/json");
  EXPECT_EQ(sent["content"], R"({"spec":{"replicas":3},"note":"é ✓"})");
  EXPECT_EQ(sent["header"]["Content-Type"],
            nlohmann::json::array({"application/merge-patch+json"}));
  EXPECT_EQ(api->calls.back().domain, "tavor.r.example.com");
}

// The record is written without a JSON tree; its bytes stay those of the library's compact form.
TEST(InputRecord, WritesTheBytesOfTheJSONLibrarysCompactForm) {
  input in;
  in.path = "/api/v1/namespaces/d\"q/pods?labelSelector=a%3Db";
  in.method = "PATCH";
  in.contentType = "application/json";
  in.content = std::string("{\"a\":\"tab\\t nl\\n <&> \u00e9\u2028 \x01\x1f\x7f\"}\n\r\b\f\\");
  in.header = {{"Accept", {"application/json", "*/*"}}, {"User-Agent", {"tavorctl"}}};
  // ordered_json keeps keys as inserted; the plain json type would sort them, put "content" before
  // "path" and never match Marshal.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["path"] = in.path;
  doc["method"] = in.method;
  doc["contentType"] = in.contentType;
  doc["content"] = in.content;
  nlohmann::ordered_json h = nlohmann::ordered_json::object();
  for (const auto& [name, values] : in.header) h[name] = values;
  doc["header"] = h;
  EXPECT_EQ(in.Marshal().value(), doc.dump());
  // With no headers Marshal leaves the member out rather than writing an empty object, so the
  // expected document drops it too.
  in.header.clear();
  doc.erase("header");
  EXPECT_EQ(in.Marshal().value(), doc.dump());
}

TEST_F(TunnelTest, TextThatJSONCannotCarryUnchangedFailsBeforeAnyCall) {
  struct Case {
    const char* what;
    HTTPRequest request;
  } cases[] = {
      {"body",
       Request("POST", "http://h/api/v1/namespaces/d/configmaps", std::string("\xff\xfe{}", 4))},
      {"body", Request("POST", "http://h/x", "ok \xc3")},       // truncated sequence
      {"body", Request("POST", "http://h/x", "\xed\xa0\x80")},  // encoded surrogate
      {"body", Request("POST", "http://h/x", "\xc0\xaf")},      // overlong "/"
      {"path", Request("GET", "http://h/api/v1/namespaces/%FF/pods")},
  };
  // Each case fails a different check of ValidUTF8: 0xFF is no lead byte, 0xC3 at the end lacks
  // its second byte, 0xED allows at most 0x9F next so 0xA0 is refused, and 0xC0 lies below the
  // lowest two-byte lead, 0xC2. The %FF in the path counts because the path is checked after
  // decoding.
  for (const auto& c : cases) {
    auto response = transport.RoundTrip(c.request);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().Message().find(std::string("its ") + c.what + " is not valid UTF-8"),
              std::string::npos)
        << response.error().Message();
  }
  // Marshal fails while the injectors are still being applied, so RoundTrip returns before the
  // client is called.
  EXPECT_TRUE(api->calls.empty());
}

TEST_F(TunnelTest, RepliesBecomeResponsesOrFailWhole) {
  // The decoded form of the base64 body in the first case.
  const std::string status404 =
      R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":"NotFound","code":404})";
  struct Case {
    std::string name;
    std::string reply;
    int code;
    std::string body;
    kube::rest::Header header;
    // Base64 positions are offsets in the encoded text: the "*" of "not*base64" is at 3, and the
    // unpadded "aGk" is reported at 0, where its only group starts.
    std::string error;  // non-empty: the round trip fails with exactly this text
  } cases[] = {
      {"404 status without header",
       Reply(404,
             "eyJraW5kIjoiU3RhdHVzIiwiYXBpVmVyc2lvbiI6InYxIiwic3RhdHVzIjoiRmFpbHVyZSIsInJlYXNvbiI6I"
             "k5vdEZvdW5kIiwiY29kZSI6NDA0fQ=="),
       404,
       status404,
       {},
       ""},
      {"no body member", R"({"code":204})", 204, "", {}, ""},
      {"header taken as it stands",
       Reply(200,
             "aGk=", R"({"content-type":["text/plain"],"Warning":["299 - \"a\"","299 - \"b\""]})"),
       200,
       "hi",
       {{"content-type", {"text/plain"}}, {"Warning", {"299 - \"a\"", "299 - \"b\""}}},
       ""},
      {"plain text",
       "upstream connect error",
       0,
       "",
       {},
       "fail to decode responses from tavor, response: upstream connect error"},
      {"JSON but not an object",
       "[1,2]",
       0,
       "",
       {},
       "fail to decode responses from tavor, response: [1,2]"},
      {"object without code",
       R"({"body":""})",
       0,
       "",
       {},
       R"(fail to decode responses from tavor, response: {"body":""})"},
      {"code of the wrong type",
       R"({"code":"200"})",
       0,
       "",
       {},
       R"(fail to decode responses from tavor, response: {"code":"200"})"},
      {"body not base64",
       Reply(200, "not*base64"),
       0,
       "",
       {},
       "illegal base64 data at input byte 3"},
      {"body without padding", Reply(200, "aGk"), 0, "", {}, "illegal base64 data at input byte 0"},
      // The body is found by scanning; records the scan does not take go to the parser.
      {"spaces around members", R"( { "code" : 200 , "body" : "aGk=" } )", 200, "hi", {}, ""},
      {"escaped slash in the body", R"({"code":200,"body":"Pz8\/"})", 200, "???", {}, ""},
      {"the last of two bodies", R"({"body":"eA==","code":200,"body":"aGk="})", 200, "hi", {}, ""},
      {"body named inside the header",
       R"({"header":{"body":["x"]},"code":200,"body":"aGk="})",
       200,
       "hi",
       {{"body", {"x"}}},
       ""},
      {"null body", R"({"code":200,"body":null})", 200, "", {}, ""},
      {"body of the wrong type",
       R"({"code":200,"body":5})",
       0,
       "",
       {},
       R"(fail to decode responses from tavor, response: {"code":200,"body":5})"},
      {"text after the record",
       R"({"code":200,"body":"aGk="} x)",
       0,
       "",
       {},
       R"(fail to decode responses from tavor, response: {"code":200,"body":"aGk="} x)"},
      {"code missing beside a good body",
       R"({"body":"aGk="})",
       0,
       "",
       {},
       R"(fail to decode responses from tavor, response: {"body":"aGk="})"},
      // A reply cut short in transit can be megabytes of a Secret: only its start is quoted.
      {"truncated large reply",
       R"({"code":200,"body":")" + std::string(10 << 20, 'A'),
       0,
       "",
       {},
       R"(fail to decode responses from tavor, response: {"code":200,"body":")" +
           std::string(2048 - 20, 'A') + "... (10485780 bytes in all)"},
  };
  // Read whole, and read as it arrives by a caller that takes the body in pieces: the same
  // responses and errors, the body of a success written rather than returned.
  for (bool streamed : {false, true}) {
    for (const auto& c : cases) {
      std::string label = c.name + (streamed ? " (streamed)" : "");
      api->answer = [&](const SeenCall&) -> sdk::errors::Result<std::string> { return c.reply; };
      auto request = Request("GET", "http://h/api/v1/namespaces/demo/pods/x");
      std::string written;
      if (streamed) {
        request.body_writer = [&](std::string_view piece) -> kube::Status {
          written.append(piece);
          return {};
        };
      }
      auto response = transport.RoundTrip(request);
      if (!c.error.empty()) {
        ASSERT_FALSE(response) << label;
        // For the truncated reply the text before the body is 20 bytes long, so a quote of 2048
        // bytes holds 2028 of the "A"s, and the size named is 20 + 10485760 = 10485780.
        EXPECT_EQ(response.error().Message(), c.error) << label;
        continue;
      }
      ASSERT_TRUE(response) << label << ": " << response.error().Message();
      EXPECT_EQ(response->status_code, c.code) << label;
      // The "200 OK" of the service call must not leak into the Kubernetes response: one path
      // clears the status text, the other never sets it.
      EXPECT_EQ(response->status, "") << label;
      // The sum covers both modes: the body is either written or returned, and one delivered twice
      // or split wrongly would not match.
      EXPECT_EQ(written + response->body, c.body) << label;
      // Takes in the 200 and 204 cases. The 404 is left out because the body of an error is kept
      // for the response, where the toolkit can interpret it.
      if (streamed && c.code >= 200 && c.code <= 206) {
        EXPECT_EQ(response->body, "") << label;
      }
      EXPECT_EQ(response->header, c.header) << label;
    }
  }
}

// A long body reaches the writer in pieces while the reply arrives; a fault in the middle ends
// the exchange with its own error after what was already written.
TEST_F(TunnelTest, StreamedBodiesArriveInPiecesAndBreakInTheMiddle) {
  std::string log;
  // Numbered lines make every part of the log distinct, so a lost, repeated or reordered piece
  // breaks the comparisons below. Each line is 23 bytes, so the loop stops after 45591 lines, at
  // 1048593 bytes.
  for (int i = 0; log.size() < (1 << 20); ++i) log += fmt::format("{:08d} some log text\n", i);
  const std::string text = sdk::utils::Base64Encode(log);
  api->stream_piece = 16 * 1024;
  struct Case {
    std::string name, reply, error;
    kube::Status writer_status;
  } cases[] = {
      {"whole", Reply(200, text), "", {}},
      {"bad base64 halfway",
       Reply(200, text.substr(0, 600000) + "*" + text.substr(600000)),
       "illegal base64 data at input byte 600000",
       {}},
      {"cut short", R"({"code":200,"body":")" + text.substr(0, 700001), "", {}},
      {"output closed", Reply(200, text), "write error: the output was closed",
       kube::Fail(kube::Error::New("write error: the output was closed"))},
  };
  for (const auto& c : cases) {
    api->answer = [&](const SeenCall&) -> sdk::errors::Result<std::string> { return c.reply; };
    auto request = Request("GET", "http://h/api/v1/namespaces/demo/pods/x/log");
    std::string written;
    int writes = 0;
    request.body_writer = [&](std::string_view piece) -> kube::Status {
      // Recorded before the status goes back, so in the "output closed" case written holds the
      // piece whose write was reported as failed.
      written.append(piece);
      ++writes;
      return c.writer_status;
    };
    auto response = transport.RoundTrip(request);
    if (c.name == "whole") {
      ASSERT_TRUE(response) << response.error().Message();
      EXPECT_EQ(written, log);
      // A deliberately loose bound: the reply arrives in 86 pieces of 16 KiB, and the test asks
      // only that the body was not gathered up into a few writes.
      EXPECT_GT(writes, 4);
      continue;
    }
    ASSERT_FALSE(response) << c.name;
    if (c.name == "cut short") {
      EXPECT_TRUE(response.error().Message().starts_with("fail to decode responses from tavor"));
    } else {
      // Streamed reports the stream's own Failure() before the client's error; otherwise the
      // fake's "Failure writing output" would show up here.
      EXPECT_EQ(response.error().Message(), c.error) << c.name;
    }
    // What came before the fault was written, and nothing after it.
    EXPECT_FALSE(written.empty()) << c.name;
    EXPECT_TRUE(log.starts_with(written)) << c.name;
    if (c.name == "bad base64 halfway") {
      // The "*" sits at offset 600000, after 150000 whole groups of 4 characters, which decode to
      // at most 450000 bytes. It is an upper bound because the decoder may stop earlier.
      EXPECT_LE(written.size(), 600000u / 4 * 3);
    }
  }
}

TEST(FindBodyText, ScansPlainRecordsAndLeavesTheRestToTheParser) {
  using Span = std::optional<std::pair<size_t, size_t>>;
  struct Case {
    std::string_view record;
    // Offset and length, counted without the quotes: {"code":200,"body":" is 20 bytes, so "aGk="
    // is {20, 4}. An empty body still gives a span, {9, 0}, unlike an absent one. In the record
    // with the nested array, the "]" inside a string must not close the array, or the scan would
    // lose its place before offset 30.
    Span span;
  } cases[] = {
      {R"({"code":200,"body":"aGk="})", Span({{20, 4}})},
      {R"({"body":"","code":200})", Span({{9, 0}})},
      {R"({"code":200})", std::nullopt},
      {R"({"code":200,"body":"a\/b"})", std::nullopt},
      {R"({"code":200,"bo\u0064y":"aGk="})", std::nullopt},
      {R"({"code":200,"body":"aGk=")", std::nullopt},
      {R"({"code":[1,{"x":"]"}],"body":"aGk="})", Span({{30, 4}})},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tavor::proxy::FindBodyText(c.record), c.span) << c.record;
}

TEST_F(TunnelTest, ServiceErrorsComeBackWithTheClientsOwnText) {
  api->answer = [](const SeenCall&) -> sdk::errors::Result<std::string> {
    return std::unexpected(sdk::errors::Error::Make<sdk::errors::ClientError>(
        "SDK.TimeoutError", "timed out", std::nullopt));
  };
  auto response = transport.RoundTrip(Request("GET", "http://h/api"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Message(), "[SDK.TimeoutError] timed out");
  // The text alone is not enough: callers must be able to get back to the original SDK error and
  // its code through the wrapper.
  ASSERT_NE(response.error().As<APIError>(), nullptr);
  EXPECT_EQ(response.error().As<APIError>()->error.ErrorCode(), "SDK.TimeoutError");
}

// The toolkit's REST client over the tunnel: a Kubernetes error status stays a server status, a
// failed call becomes a transport error.
TEST_F(TunnelTest, ToolkitSeesKubernetesStatusesAndCallFailuresApart) {
  kube::rest::Config config;
  config.host = "127.0.0.1:8443";
  // The toolkit passes in the transport it would have used, which the tunnel keeps as its
  // delegate. The lambda copies the shared pointer, so the client owns its share of the fake.
  config.wrap_transport = [api = api](std::shared_ptr<kube::rest::RoundTripper> rt) {
    return NewTransport(std::move(rt), api);
  };
  auto client = kube::rest::RESTClient::New(config).value();

  api->answer = [](const SeenCall&) -> sdk::errors::Result<std::string> {
    // {"kind":"Status","apiVersion":"v1","status":"Failure","message":"pods \"x\" not
    // found","reason":"NotFound","code":404}
    return Reply(404,
                 "eyJraW5kIjoiU3RhdHVzIiwiYXBpVmVyc2lvbiI6InYxIiwic3RhdHVzIjoiRmFpbHVyZSIsIm1lc3NhZ"
                 "2UiOiJwb2RzIFwieFwiIG5v"
                 "dCBmb3VuZCIsInJlYXNvbiI6Ik5vdEZvdW5kIiwiY29kZSI6NDA0fQ==");
  };
  auto missing = client->Get().AbsPath("/api/v1/namespaces/demo/pods/x").Do();
  ASSERT_FALSE(missing);
  // The round trip itself succeeded with status 404; it is the REST client that turns the decoded
  // Status object into this error.
  auto* status = missing.error().As<kube::api::StatusError>();
  ASSERT_NE(status, nullptr) << missing.error().Message();
  EXPECT_EQ(status->reason, "NotFound");
  EXPECT_EQ(status->message, "pods \"x\" not found");

  api->answer = [](const SeenCall&) -> sdk::errors::Result<std::string> {
    return std::string("oops");
  };
  auto broken = client->Get().AbsPath("/api").Do();
  ASSERT_FALSE(broken);
  // A reply that is not a record fails inside RoundTrip, so there is no Kubernetes status to show,
  // and the decoding error must survive as the cause.
  auto* transport_error = broken.error().As<kube::api::TransportError>();
  ASSERT_NE(transport_error, nullptr) << broken.error().Message();
  EXPECT_EQ(transport_error->cause.Message(),
            "fail to decode responses from tavor, response: oops");
}

TEST_F(TunnelTest, ConcurrentRoundTripsShareOneClientAndKeepTheirOwnReplies) {
  // The reply echoes the request path, so a mixed-up exchange shows.
  api->answer = [](const SeenCall& call) -> sdk::errors::Result<std::string> {
    auto path = nlohmann::json::parse(call.content)["path"].get<std::string>();
    std::string encoded = sdk::utils::Base64Encode(path);
    return Reply(200, encoded);
  };
  // Atomic because the threads count into it together.
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; the rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string path =
            "/api/v1/namespaces/n" + std::to_string(t) + "/pods/p" + std::to_string(i);
        auto response = transport.RoundTrip(Request("GET", "http://h" + path));
        // The path has no query or escapes, so the echoed text equals what was sent. A failed call
        // is counted before the response is dereferenced.
        if (!response || response->body != path) ++mismatches;
      }
    });
  }
  // Must come before the checks: only then are the count final and the unlocked read of calls free
  // of races. 8 threads of 50 requests make the 400 calls.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(api->calls.size(), 400u);
}

}  // namespace
}  // namespace tavor::proxy

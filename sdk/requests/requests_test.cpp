/*
 * Pins down how requests are turned into text and how tagged fields become parameters. Most
 * CommonRequest cases start from one ROA-shaped fixture, clear its PathPattern when they need RPC,
 * convert it, and then compare the built strings exactly. The InitParams cases feed a hand-made
 * field table to a small RpcRequest subclass and check which of the query, header and form maps
 * each value lands in.
 */
#include <gtest/gtest.h>

#include "sdk/errors/client_error.h"
#include "sdk/requests/common_request.h"
#include "sdk/requests/roa_request.h"
#include "sdk/requests/rpc_request.h"

namespace sdk::requests {
namespace {

// The non-empty PathPattern makes this convert to ROA; a test that blanks it gets an RPC request
// with the same API details. EndpointType is set so that tests can see ROA drop it and RPC keep
// it.
std::shared_ptr<CommonRequest> TunnelRequest() {
  auto r = NewCommonRequest();
  r->SetScheme("HTTPS");
  r->SetMethod("POST");
  r->SetDomain("tavor.r1.example.com");
  r->PathPattern = "/pop/v1/apiserver/proxy";
  r->Version = "2019-05-06";
  r->ApiName = "VirtualServerProxy";
  r->Product = "tavor";
  r->ServiceCode = "serverless";
  r->EndpointType = "openAPI";
  return r;
}

TEST(CommonRequest, Defaults) {
  auto r = NewCommonRequest();
  EXPECT_EQ(r->GetMethod(), "GET");
  EXPECT_EQ(r->GetAcceptFormat(), "JSON");
  EXPECT_EQ(r->GetScheme(), "");
  EXPECT_EQ(r->GetHeaders(), (StringMap{{"Accept-Encoding", "identity"},
                                        {"x-sdk-client", kSdkClientHeaderValue},
                                        {"x-sdk-invoke-type", "common"}}));
  // The "common" value belongs to CommonRequest alone; a plain RpcRequest keeps the default.
  EXPECT_EQ(RpcRequest().GetHeaders().at("x-sdk-invoke-type"), "normal");
}

TEST(CommonRequest, ConversionPicksTheStyle) {
  auto roa = TunnelRequest();
  roa->TransToDreskRequest();
  EXPECT_EQ(roa->GetStyle(), "ROA");
  EXPECT_EQ(roa->GetLocationEndpointType(), "");
  EXPECT_EQ(roa->GetLocationServiceCode(), "serverless");
  // For ROA the version shows up in the header checked next, not in the base field; the RPC case
  // below has it in the base.
  EXPECT_EQ(roa->GetVersion(), "");
  EXPECT_EQ(roa->GetHeaders().at("x-dresk-version"), "2019-05-06");
  EXPECT_EQ(roa->GetHeaders().at("x-dresk-action"), "VirtualServerProxy");
  EXPECT_EQ(roa->GetActionName(), "VirtualServerProxy");

  auto noAction = TunnelRequest();
  noAction->ApiName = "";
  noAction->TransToDreskRequest();
  // An empty ApiName removes the action header for ROA but not the version header. The RPC case
  // below still has an action header, with an empty value.
  EXPECT_EQ(noAction->GetHeaders().count("x-dresk-action"), 0u);
  EXPECT_EQ(noAction->GetHeaders().count("x-dresk-version"), 1u);

  auto rpc = TunnelRequest();
  rpc->PathPattern = "";
  rpc->ApiName = "";
  rpc->TransToDreskRequest();
  EXPECT_EQ(rpc->GetStyle(), "RPC");
  EXPECT_EQ(rpc->GetLocationEndpointType(), "openAPI");
  EXPECT_EQ(rpc->GetVersion(), "2019-05-06");
  EXPECT_EQ(rpc->GetHeaders().at("x-dresk-action"), "");
}

TEST(CommonRequest, UrlQueriesAndBodyTable) {
  struct Case {
    std::string name;
    bool roa;
    std::string port;
    StringMap query, form;
    std::string content;
    std::string wantQueries, wantUrl;
    // Optional, because the two styles differ when there is no body: ROA gives nullopt and RPC
    // gives an empty string.
    std::optional<std::string> wantBody;
  };
  const std::string p = "/pop/v1/apiserver/proxy";
  Case cases[] = {
      {"roa, empty port keeps the colon", true, "", {}, {}, "", p, "https://h:" + p, std::nullopt},
      {"roa with port", true, "8080", {}, {}, "{}", p, "https://h:8080" + p, "{}"},
      {"roa empty value and blank",
       true,
       "",
       {{"b", "2"}, {"a", ""}, {"c", "x y"}},
       {},
       "",
       p + "?a&b=2&c=x y",
       "https://h:" + p + "?a=&b=2&c=x+y",
       std::nullopt},
      {"roa form wins over content",
       true,
       "",
       {},
       {{"f", "1 2"}},
       "raw",
       p,
       "https://h:" + p,
       "f=1+2"},
      {"rpc without port has no colon",
       false,
       "",
       {{"Action", "X"}},
       {},
       "raw",
       "/?Action=X",
       "https://h/?Action=X",
       ""},
      {"rpc with port and form",
       false,
       "443",
       {},
       {{"a", "b"}},
       "",
       "/?",
       "https://h:443/?",
       "a=b"},
  };
  for (auto& c : cases) {
    auto r = TunnelRequest();
    r->SetDomain("h");
    // Blanking the pattern is what switches the fixture to RPC.
    if (!c.roa) r->PathPattern = "";
    r->SetPort(c.port);
    r->GetQueryParams() = c.query;
    r->GetFormParams() = c.form;
    r->SetContent(c.content);
    // The conversion must come before the three build calls, which go through the view it creates.
    r->TransToDreskRequest();
    EXPECT_EQ(r->BuildQueries(), c.wantQueries) << c.name;
    EXPECT_EQ(r->BuildUrl(), c.wantUrl) << c.name;
    EXPECT_EQ(r->GetBodyReader(), c.wantBody) << c.name;
  }
}

TEST(RoaRequest, PathParamsReplaceTheFirstPlaceholderRaw) {
  auto r = TunnelRequest();
  r->PathPattern = "/x/[Id]/[Id]/[Other]";
  // The space and slash show that the value is inserted unescaped. The second [Id] and the unknown
  // [Other] stay in the path as written.
  r->addPathParam("Id", "7 /");
  r->TransToDreskRequest();
  EXPECT_EQ(r->BuildQueries(), "/x/7 //[Id]/[Other]");

  RoaRequest typed;
  // InitWithApiInfo replaces the parameter map, so the path parameter is added after it. A typed
  // ROA request keeps its endpoint type, unlike a converted CommonRequest.
  typed.InitWithApiInfo("tavor", "2019-05-06", "Act", "/a/[N]", "svc", "openAPI");
  typed.addPathParam("N", "1");
  EXPECT_EQ(typed.BuildQueries(), "/a/1");
  EXPECT_EQ(typed.GetVersion(), "");
  EXPECT_EQ(typed.GetLocationEndpointType(), "openAPI");
  EXPECT_EQ(typed.GetHeaders().at("x-dresk-action"), "Act");
}

TEST(CommonRequest, StringDump) {
  auto r = TunnelRequest();
  r->GetHeaders()["Content-Type"] = "application/json";
  r->SetContent("{}");
  // No TransToDreskRequest call is needed, since String does it. Headers are expected in key
  // order, whatever order they were set in.
  EXPECT_EQ(r->String(),
            "POST /pop/v1/apiserver/proxy HTTPS/1.1\n"
            "Host: tavor.r1.example.com\n"
            "Accept-Encoding: identity\n"
            "Content-Type: application/json\n"
            "x-dresk-action: VirtualServerProxy\n"
            "x-dresk-version: 2019-05-06\n"
            "x-sdk-client: tavor-cloud-cpp/1.0.0\n"
            "x-sdk-invoke-type: common\n"
            "\n"
            "{}\n");
  auto form = TunnelRequest();
  // Clearing the headers does not leave the dump without any, because String converts first and
  // writes the version and action headers again. Only the tail is compared: the blank line and the
  // form pairs in key order.
  form->GetHeaders().clear();
  form->GetFormParams() = {{"b", "2"}, {"a", "1"}};
  EXPECT_TRUE(form->String().ends_with("\n\na: 1\nb: 2\n"));
}

TEST(Request, AppendUserAgentRefusesFixedParts) {
  CommonRequest r;
  // Both words are refused, "CORE" despite its case and "cpp" as the runtime word. Neither call
  // leaves an entry behind.
  r.AppendUserAgent("CORE", "9");
  r.AppendUserAgent("cpp", "9");
  EXPECT_TRUE(r.GetUserAgent().empty());
  r.AppendUserAgent("Tool", "1");
  r.AppendUserAgent("Tool", "2");
  r.AppendUserAgent("tool", "3");
  EXPECT_EQ(r.GetUserAgent(), (StringMap{{"Tool", "2"}, {"tool", "3"}}));
}

// A typed request with tagged fields, as generated request kinds would declare them.
class TaggedRequest : public RpcRequest {
 public:
  // Public so that each test can fill in the table that ParamFields hands to InitParams.
  std::vector<ParamField> fields;
  std::vector<ParamField> ParamFields() const override { return fields; }
};

TEST(InitParams, FlattensTaggedFields) {
  using V = ParamValue;
  TaggedRequest r;
  // Each row covers one rule. Among those that must leave no trace are an empty text, a field
  // without a "name" tag, a null value and an unknown type; the unknown type is skipped without an
  // error.
  r.fields = {
      {"Ids", "Ids", "Query", "Repeated", V::List({V::Text("a"), V::Text(""), V::Text("b")})},
      {"Tags", "Tags", "Query", "Map", V::Map({{"env", V::Text("prod")}, {"n", V::Int(3)}})},
      {"Name", "Name", "Header", "", V::Text("x")},
      {"Empty", "Empty", "Body", "", V::Text("")},
      {"Untagged", "", "Query", "", V::Text("never")},
      {"Meta", "Meta", "Body", "", V::Map({{"k", V::Text("v")}})},
      {"NullMap", "NullMap", "Body", "", V::Null()},
      {"Doc", "Doc", "Body", "Json", V::Struct({{"A", "", "", "", V::Int(1)}})},
      {"Items", "Items", "Query", "Repeated",
       V::List({V::Struct(
           {{"Key", "Key", "Body", "", V::Text("k1")}, {"Skip", "", "", "", V::Text("s")}})})},
      {"Conf", "Conf", "Query", "Struct",
       V::Struct({{"Names", "", "", "", V::List({V::Text("n1"), V::Text("n2")})},
                  {"Mode", "", "", "", V::Text("fast")},
                  {"Sub", "", "", "", V::Struct({{"Deep", "Deep", "Header", "", V::Text("d")}})}})},
      {"Odd", "Odd", "Query", "Unknown", V::Text("skipped")},
  };
  ASSERT_TRUE(InitParams(r));
  // List indexes start at 1 and count skipped elements, so the empty second id leaves Ids.1 and
  // Ids.3. Map keys carry their length: "env" becomes "Tags.#3#env" and "n" becomes "Tags.#1#n".
  // Members of Items and Conf go where the outer field says, Query, although Key is tagged Body
  // and Deep is tagged Header.
  EXPECT_EQ(r.GetQueryParams(), (StringMap{{"Conf.Mode", "fast"},
                                           {"Conf.Names.1", "n1"},
                                           {"Conf.Names.2", "n2"},
                                           {"Conf.Sub.Deep", "d"},
                                           {"Ids.1", "a"},
                                           {"Ids.3", "b"},
                                           {"Items.1.Key", "k1"},
                                           {"Tags.#1#n", "3"},
                                           {"Tags.#3#env", "prod"}}));
  EXPECT_EQ(r.GetHeaders().at("Name"), "x");
  // A map without a type tag and a structure tagged "Json" both arrive as JSON text. The structure
  // uses the member's field name, so "A" appears even though its "name" tag is empty.
  EXPECT_EQ(r.GetFormParams(), (StringMap{{"Doc", R"({"A":1})"}, {"Meta", R"({"k":"v"})"}}));
}

TEST(InitParams, UnsupportedPositionStopsTheWalk) {
  TaggedRequest r;
  r.fields = {{"A", "A", "Query", "", ParamValue::Text("1")},
              {"B", "B", "Cookie", "", ParamValue::Text("2")},
              {"C", "C", "Query", "", ParamValue::Text("3")}};
  auto status = InitParams(r);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().Text(),
      "[SDK.UnsupportedParamPosition] Specified param position (Cookie) is not supported, please "
      "upgrade sdk and retry");
  // The walk runs in table order and undoes nothing: A was stored before B failed, and C was never
  // reached.
  EXPECT_EQ(r.GetQueryParams(), (StringMap{{"A", "1"}}));
  EXPECT_TRUE(InitParams(*NewCommonRequest()));
}

TEST(RpcRequestDeathTest, PathParamsAreAProgrammingError) {
  // The call aborts the process, so the death test runs it in a child process and matches the
  // message on stderr.
  EXPECT_DEATH(RpcRequest().addPathParam("a", "b"), "not support");
}

}  // namespace
}  // namespace sdk::requests

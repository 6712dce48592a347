/*
 * Tests the expression evaluator on its own and then the whole resolver chain, with the location
 * service replaced by a stub and the clock by a plain number. The Resolution fixture builds a
 * ResolveParam whose callbacks read and write the fixture's members, so a test steers the service
 * through status_ and reply_, moves time through now_ and counts lookups in calls_. The caches are
 * process-wide, which is why they are cleared before each fixture test.
 */
#include <gtest/gtest.h>

#include "sdk/endpoints/jmespath.h"
#include "sdk/endpoints/resolver.h"
#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"

namespace sdk::endpoints {
namespace {

using nlohmann::json;

TEST(JmesPath, ExpressionsOfTheResolvers) {
  json data = json::parse(R"({"products":[
      {"code":"a","regional_endpoints":[{"region":"r1","endpoint":"a.r1"},{"region":"r2","endpoint":"a.r2"}],"global_endpoint":""},
      {"code":"b","regional_endpoints":null,"global_endpoint":"b.global"}]})");
  struct Case {
    std::string expression;
    json data;
    json want;
  };
  // A filter yields a list of matches, so a regional_endpoints list comes back wrapped in another
  // list, and the null one of product b is dropped, leaving an empty list. A path without a
  // projection gives the bare value, or null when it leads nowhere.
  Case cases[] = {
      {"products[?code=='a'].regional_endpoints", data,
       data["products"][0]["regional_endpoints"].is_null()
           ? json::array()
           : json::array({data["products"][0]["regional_endpoints"]})},
      {"products[?code=='b'].regional_endpoints", data, json::array()},
      {"products[?code=='b'].global_endpoint", data, json::array({"b.global"})},
      {"products[?code=='zz'].global_endpoint", data, json::array()},
      {"[0][?region=='r2'].endpoint", json::array({data["products"][0]["regional_endpoints"]}),
       json::array({"a.r2"})},
      {"Credentials.AccessKeyId", json::parse(R"({"Credentials":{"AccessKeyId":"x"}})"), "x"},
      {"products[-1].code", data, "b"},
      {"products[*].code", data, json::array({"a", "b"})},
      {"missing.deeper", data, nullptr},
  };
  for (const auto& c : cases) {
    auto got = Search(c.expression, c.data);
    ASSERT_TRUE(got) << c.expression;
    EXPECT_EQ(*got, c.want) << c.expression;
  }
  // In turn: a missing bracket, an unsupported operator, an empty name between dots, and a bracket
  // holding neither digits, '*' nor '?'.
  for (std::string bad : {"products[?code=='a'", "products[?code<'a']", "a..b", "[x]"}) {
    EXPECT_FALSE(Search(bad, data)) << bad;
  }
}

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    endpointCache().Clear();
    lastClearTimePerProduct().Clear();
  }

  ResolveParam Param(std::string product, std::string region, std::string locationProduct) {
    ResolveParam p;
    p.Product = std::move(product);
    p.RegionId = std::move(region);
    p.LocationProduct = std::move(locationProduct);
    p.NowUnix = [this] { return now_; };
    // Captures this, so the param must not outlive the fixture. The query and domain are recorded
    // after TransToDreskRequest(), and a status of 300 or more becomes a ServerError, as a refused
    // call would.
    p.CommonApi =
        [this](requests::CommonRequest& request) -> errors::Result<responses::CommonResponse> {
      ++calls_;
      request.TransToDreskRequest();
      lastQuery_ = request.GetQueryParams();
      lastDomain_ = request.GetDomain();
      EXPECT_EQ(request.GetStyle(), "RPC");
      EXPECT_EQ(request.GetActionName(), "DescribeEndpoints");
      EXPECT_EQ(request.GetVersion(), "2015-06-12");
      if (status_ >= 300) return std::unexpected(errors::NewServerError(status_, reply_, ""));
      http::Response r;
      r.statusCode = status_;
      r.body = reply_;
      responses::CommonResponse out;
      (void)out.parseFromHttpResponse(r);
      return out;
    };
    return p;
  }

  std::int64_t now_ = 1'700'000'000;
  int calls_ = 0;
  int status_ = 200;
  // The lower-case "endpoints" and "endpoint" keys rely on the resolver's case-insensitive member
  // search.
  std::string reply_ =
      R"({"endpoints":{"endpoint":[{"Endpoint":"tavor.r1.example","SerivceCode":"serverless","Type":"openAPI"}]},"Success":true,"RequestId":"x"})";
  requests::StringMap lastQuery_;
  std::string lastDomain_;
};

TEST_F(Resolution, LocationAnswerIsCachedForAnHour) {
  auto param = Param("tavor", "r1", "serverless");
  auto host = Resolve(param);
  ASSERT_TRUE(host) << host.error().Text();
  EXPECT_EQ(*host, "tavor.r1.example");
  EXPECT_EQ(lastQuery_, (requests::StringMap{
                            {"Id", "r1"}, {"ServiceCode", "serverless"}, {"Type", "openAPI"}}));
  EXPECT_EQ(lastDomain_, "location-readonly.orbiscloudapi.com");
  // An age of exactly 3600 seconds still counts as fresh; one second more forces the second
  // lookup.
  now_ += 3600;
  ASSERT_TRUE(Resolve(param));
  EXPECT_EQ(calls_, 1);
  now_ += 1;
  ASSERT_TRUE(Resolve(param));
  EXPECT_EQ(calls_, 2);
  // The key keeps the case of the product.
  ASSERT_TRUE(Resolve(Param("Tavor", "r1", "serverless")));
  EXPECT_EQ(calls_, 3);
}

TEST_F(Resolution, FailedLookupsGiveTheClientError) {
  // An unsuccessful but well-formed reply is no resolver error, and the built-in table has no
  // tavor row, so the final error carries no cause.
  reply_ = R"({"Endpoints":{"Endpoint":[]},"Success":false})";
  auto notFound = Resolve(Param("tavor", "r1", "serverless"));
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().ErrorCode(), "SDK.CanNotResolveEndpoint");
  EXPECT_EQ(notFound.error().OriginError(), nullptr);
  EXPECT_EQ(
      notFound.error().Text(),
      "[SDK.CanNotResolveEndpoint] Can not resolve endpoint(param = "
      R"({"Domain":"","Product":"tavor","RegionId":"r1","LocationProduct":"serverless","LocationEndpointType":""}))"
      ", please check your accessKey with secret, and read the user guide\n ");

  // The first failure stored nothing in the cache, so this call reaches the stub again, and its
  // ServerError becomes the cause.
  status_ = 403;
  reply_ = R"({"Code":"Forbidden","Message":"denied"})";
  auto refused = Resolve(Param("tavor", "r1", "serverless"));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().OriginError(), nullptr);
  EXPECT_EQ(refused.error().OriginError()->ErrorCode(), "Forbidden");
  EXPECT_NE(refused.error().Text().find("\ncaused by:\nSDK.ServerError\nErrorCode: Forbidden"),
            std::string::npos);
}

TEST_F(Resolution, StaleHostIsNotUsedWhenTheLookupFails) {
  ASSERT_TRUE(Resolve(Param("tavor", "r1", "serverless")));
  // 4000 seconds exceeds the hour, so the cached host is passed over and the failed call leaves
  // only the table, which lacks tavor.
  now_ += 4000;
  status_ = 500;
  EXPECT_FALSE(Resolve(Param("tavor", "r1", "serverless")));
}

TEST_F(Resolution, BuiltInTable) {
  // Product and region are lower-cased before the table is searched, so mixed case still matches.
  auto regional = Resolve(Param("KIVO", "CN-North-1", ""));
  ASSERT_TRUE(regional);
  EXPECT_EQ(*regional, "kivo.cn-north-1.orbiscloudapi.com");
  EXPECT_EQ(calls_, 0) << "no location service code, no lookup";
  // The regional list of sts is null, so the regional resolver passes and the global host answers
  // for any region.
  auto global = Resolve(Param("sts", "anywhere", ""));
  ASSERT_TRUE(global);
  EXPECT_EQ(*global, "sts.orbiscloudapi.com");
  // The location lookup finds nothing: the local table answers.
  reply_ = R"({"Success":false})";
  auto fallback = Resolve(Param("kivo", "us-west-1", "kivo"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, "kivo.us-west-1.orbiscloudapi.com");
  // No regional row matches and the global host of oss is empty, so the whole chain fails.
  EXPECT_FALSE(Resolve(Param("oss", "nowhere", "")));
}

TEST_F(Resolution, ExpiryCheck) {
  // A key without a time stamp counts as expired, while a stamp of zero is replaced by the current
  // time and counts as fresh.
  EXPECT_TRUE(CheckCacheIsExpire("p#r", now_));
  lastClearTimePerProduct().Set("p#r", 0);
  EXPECT_FALSE(CheckCacheIsExpire("p#r", now_));
  EXPECT_EQ(lastClearTimePerProduct().Get("p#r"), now_);
}

TEST(EndpointMap, LowerCasedKeys) {
  // The mapping is process-wide and has no clearing call, so this expects that nothing has added
  // r::p before.
  EXPECT_EQ(GetEndpointFromMap("r", "p"), "");
  AddEndpointMapping("R", "P", "host");
  EXPECT_EQ(GetEndpointFromMap("r", "p"), "host");
}

}  // namespace
}  // namespace sdk::endpoints

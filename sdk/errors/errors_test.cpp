/*
 * Checks the texts and fields of client and service errors. The service cases give a status, a raw
 * reply and a comment to NewServerError, then read the result through the Error handle or, for
 * service-only fields, through As<ServerError>(). The signature cases go on through
 * WrapServerError, which changes the message and recommendation of that same detail. Many expected
 * texts are compared in full, so a change of field order or spacing fails here.
 */
#include <gtest/gtest.h>

#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"

namespace sdk::errors {
namespace {

TEST(ClientErrorText, CodeMessageAndCause) {
  Error cause = Error::New("dial tcp 127.0.0.1:1: connect: connection refused");
  // The cause is passed as a copied handle, not moved, so it can still be read for the comparison
  // below.
  Error e = NewClientError(kTimeoutErrorCode, "The request timed out", cause);
  EXPECT_EQ(e.Text(),
            "[SDK.TimeoutError] The request timed out\ncaused by:\n"
            "dial tcp 127.0.0.1:1: connect: connection refused");
  EXPECT_EQ(e.Message(), "The request timed out");
  ASSERT_NE(e.OriginError(), nullptr);
  EXPECT_EQ(e.OriginError()->Text(), cause.Text());

  // An empty code falls back to the default, and without a cause there is no "caused by" part.
  Error plain = NewClientError("", "oops");
  EXPECT_EQ(plain.ErrorCode(), "SDK.ClientError");
  EXPECT_EQ(plain.Text(), "[SDK.ClientError] oops");
  EXPECT_EQ(plain.HttpStatus(), 400);
  EXPECT_EQ(plain.OriginError(), nullptr);
}

TEST(ServerErrorText, JsonReplyFillsTheFields) {
  Error e = NewServerError(
      403, R"({"Code":"Forbidden","Message":"denied","RequestId":"R1","HostId":"h"})", "");
  // As() reaches the shared detail, so headers set here show in e.Text(). The map sorts by name,
  // which puts Content-Type before X-B.
  e.As<ServerError>()->RespHeaders = {{"X-B", {"2", "3"}}, {"Content-Type", {"application/json"}}};
  EXPECT_EQ(e.Text(),
            "SDK.ServerError\nErrorCode: Forbidden\nRecommend: \nRequestId: R1\nMessage: denied\n"
            "RespHeaders: map[Content-Type:[application/json] X-B:[2 3]]");
  EXPECT_EQ(e.HttpStatus(), 403);
  EXPECT_EQ(e.As<ServerError>()->HostId(), "h");
  EXPECT_EQ(e.OriginError(), nullptr);
}

TEST(ServerErrorText, RawBodiesAndOddTypes) {
  struct Case {
    std::string body;
    std::string code, message;
  };
  // Plain and empty bodies stay the message and give no code. An object without "Message" gives
  // its code but keeps the whole body as the message. A numeric code and an array message are both
  // ignored.
  Case cases[] = {
      {"bad gateway", "", "bad gateway"},
      {"", "", ""},
      {R"({"Code":"X"})", "X", R"({"Code":"X"})"},
      {R"({"Code":7,"Message":["m"]})", "", R"({"Code":7,"Message":["m"]})"},
  };
  for (const auto& c : cases) {
    Error e = NewServerError(502, c.body, "");
    EXPECT_EQ(e.ErrorCode(), c.code) << c.body;
    EXPECT_EQ(e.Message(), c.message) << c.body;
  }
}

TEST(ServerErrorText, ADeeplyNestedBodyIsText) {
  // Printing the detail recurses per level; a reply nested past Go's JSON limit is not JSON.
  std::string deep = R"({"Code":"X","AccessDeniedDetail":)" + std::string(200000, '[') +
                     std::string(200000, ']') + "}";
  // 200000 open brackets are past the limit of 10000, so the body is not parsed: the code stays
  // empty and the text quotes a shortened raw reply.
  Error e = NewServerError(403, deep, "");
  EXPECT_EQ(e.ErrorCode(), "");
  EXPECT_NE(e.Text().find("bytes in all)"), std::string::npos);
  // Two objects and 100 arrays make 102 levels, well under the limit.
  std::string fine = R"({"Code":"X","AccessDeniedDetail":{"a":)" + std::string(100, '[') +
                     std::string(100, ']') + "}}";
  EXPECT_EQ(NewServerError(403, fine, "").ErrorCode(), "X");
}

TEST(ServerErrorText, QuotesOnlyTheStartOfALongBody) {
  // A gateway's error page or a cut-off reply: 2 KiB and the size, not megabytes on stderr.
  // The cut never splits a character ("\xc3\xa9" straddles byte 2048 here).
  std::string body = std::string(2047, 'x') + "\xc3\xa9" + std::string(1 << 20, 'y');
  std::string text = NewServerError(502, body, "").Text();
  // The size is 2047 + 2 + 1048576 = 1050625 bytes. The two-byte character fills offsets 2047 and
  // 2048, so a cut at 2048 would halve it and the quote stops at 2047.
  std::string expect = "Message: " + std::string(2047, 'x') + "... (1050625 bytes in all)\n";
  EXPECT_NE(text.find(expect), std::string::npos) << text.substr(0, 200);
  EXPECT_LT(text.size(), 2300u);
  // A body of exactly 2048 bytes is still printed whole, without the size note.
  std::string exact(2048, 'z');
  EXPECT_NE(NewServerError(502, exact, "").Text().find("Message: " + exact + "\n"),
            std::string::npos);
}

TEST(ServerErrorText, AccessDeniedDetailAddsALine) {
  // With no "Message" the raw reply is the message and keeps its own member order, while the
  // parsed object is sorted by key, so N comes before PolicyType in the last line.
  Error e = NewServerError(
      403, R"({"Code":"NoPermission","AccessDeniedDetail":{"PolicyType":"Account","N":2}})", "c:");
  EXPECT_EQ(
      e.Text(),
      "SDK.ServerError\nErrorCode: NoPermission\nRecommend: c:\nRequestId: \n"
      "Message: "
      "{\"Code\":\"NoPermission\",\"AccessDeniedDetail\":{\"PolicyType\":\"Account\",\"N\":2}}\n"
      "RespHeaders: map[]\nAccessDeniedDetail: map[N:2 PolicyType:Account]");
}

TEST(SignatureMismatch, HintDependsOnTheServerStringToSign) {
  const std::string client = "POST\n/x";
  // Takes one reply through both steps and returns the hint. Getting "own" back means the wrapper
  // left the service's recommendation alone.
  auto wrapped = [&](std::string message, std::string clientStringToSign) {
    nlohmann::json body = {
        {"Code", "SignatureDoesNotMatch"}, {"Message", message}, {"Recommend", "own"}};
    Error e = WrapServerError(NewServerError(400, body.dump(), "cmt "),
                              {{"StringToSign", clientStringToSign}});
    return e.As<ServerError>()->Recommend();
  };
  EXPECT_EQ(
      wrapped("Specified signature is not matched. server string to sign is:" + client, client),
      "InvalidAccessKeySecret: Please check you AccessKeySecret");
  EXPECT_EQ(wrapped("server string to sign is:GET\n/y", client),
            std::string("This may be a bug with the SDK and we hope you can submit this question "
                        "in the github issue(") +
                kIssueTrackerUrl + "), thanks very much");
  // Without the marker there is nothing to compare, and without the client's string the wrapper
  // declines; both keep the service's hint.
  EXPECT_EQ(wrapped("no marker", client), "own");
  EXPECT_EQ(wrapped("server string to sign is:" + client, ""), "own");

  Error e = WrapServerError(
      NewServerError(400,
                     R"({"Code":"SignatureDoesNotMatch","Message":"server string to sign is:a"})",
                     "cmt "),
      {{"StringToSign", "a"}});
  // Text() joins comment and recommendation directly, so the space comes from "cmt " itself.
  EXPECT_NE(e.Text().find("Recommend: cmt InvalidAccessKeySecret"), std::string::npos);
}

TEST(SignatureMismatch, TheQuotedTokenIsMaskedInTheMessage) {
  const std::string client = "POST\nx-dresk-security-token:tok123\n/p";
  nlohmann::json body = {{"Code", "SignatureDoesNotMatch"},
                         {"Message", "server string to sign is:" + client}};
  Error e = WrapServerError(NewServerError(400, body.dump(), ""), {{"StringToSign", client}});
  // The strings still match because the server's copy is taken before the message is masked.
  EXPECT_EQ(e.As<ServerError>()->Recommend(),
            "InvalidAccessKeySecret: Please check you AccessKeySecret");
  EXPECT_EQ(e.Message(), "server string to sign is:POST\nx-dresk-security-token:******\n/p");
  EXPECT_EQ(e.Text().find("tok123"), std::string::npos);
}

TEST(SignatureMismatch, MasksTheTokenLine) {
  EXPECT_EQ(MaskStringToSign("POST\nx-dresk-security-token:secret-token\n/p"),
            "POST\nx-dresk-security-token:******\n/p");
}

}  // namespace
}  // namespace sdk::errors

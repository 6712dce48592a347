/*
 * Feeds hand-made HTTP replies to Unmarshal and checks what lands in the response object. Reply
 * builds the input, Typed names its members through Fields so the decoder can write into them, and
 * the tests then read those members, the stored HTTP data or the error. Each decode starts from a
 * fresh object, so no value carries over from one case to the next.
 */
#include "sdk/responses/response.h"

#include <gtest/gtest.h>

#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"

namespace sdk::responses {
namespace {

http::Response Reply(int status, std::string body) {
  http::Response r;
  r.statusCode = status;
  r.status = std::to_string(status) + " X";
  r.header = {{"Content-Type", {"application/json"}}};
  r.body = std::move(body);
  return r;
}

// flag starts as true and i8 as 5, so the cases that expect false or 0 prove that the decoder
// wrote the member. With zero defaults they would pass even if the field were skipped.
struct Typed : BaseResponse {
  std::string text;
  bool flag = true;
  std::int8_t i8 = 5;
  std::uint8_t u8 = 0;
  std::int64_t i64 = 0;
  std::uint32_t u32 = 0;
  double f64 = 0;
  float f32 = 0;
  std::string innerName;
  // The rows hold addresses of this object's members, so a list is usable only while the object
  // lives and stays where it is. Inner has no struct of its own: its lambda returns a row that
  // points at innerName in the same object.
  std::vector<JsonField> Fields() override {
    return {{"Text", &text},
            {"Flag", &flag},
            {"I8", &i8},
            {"U8", &u8},
            {"I64", &i64},
            {"U32", &u32},
            {"F64", &f64},
            {"F32", &f32},
            {"Inner", NestedFields{[this] {
               return std::vector<JsonField>{{"Name", &innerName}};
             }}}};
  }
};

TEST(Status, SuccessRange) {
  // 199 and 300 lie just outside the two ends of the success range. The status must be stored even
  // though the call fails.
  for (int status : {199, 300, 404}) {
    CommonResponse r;
    auto s = Unmarshal(r, Reply(status, ""), "JSON");
    ASSERT_FALSE(s) << status;
    EXPECT_NE(s.error().As<errors::ServerError>(), nullptr);
    EXPECT_EQ(r.GetHttpStatus(), status);
  }
  for (int status : {200, 204, 299}) {
    CommonResponse r;
    EXPECT_TRUE(Unmarshal(r, Reply(status, "not json at all"), "JSON")) << status;
    EXPECT_EQ(r.GetHttpContentString(), "not json at all");
  }
}

TEST(Typed, TolerantDecodingTable) {
  // check may be null only in rows with a wantError: the success path calls it without a test, and
  // an empty std::function throws.
  struct Case {
    std::string body;
    std::string wantError;  // empty: success
    std::function<void(const Typed&)> check;
  };
  // Fractions are cut toward zero, so "1.9" gives 1 and "-1.9" gives -1. The range rows pass the
  // type's limit: 300 is over 255 for uint8, and 200 is over 127 for int8.
  std::vector<Case> cases = {
      {R"({"I8":"1.9"})", "", [](const Typed& t) { EXPECT_EQ(t.i8, 1); }},
      {R"({"I8":"-1.9"})", "", [](const Typed& t) { EXPECT_EQ(t.i8, -1); }},
      {R"({"U8":"300.0"})", "fuzzy decode uint8: exceed range", nullptr},
      {R"({"I8":""})", "", [](const Typed& t) { EXPECT_EQ(t.i8, 0); }},
      {R"({"I8":200})", "fuzzy decode int8", nullptr},
      {R"({"I64":null,"U32":true})", "",
       [](const Typed& t) {
         EXPECT_EQ(t.i64, 0);
         EXPECT_EQ(t.u32, 1u);
       }},
      {R"({"I64":[1]})", "fuzzyIntegerDecoder: not number or string", nullptr},
      {R"({"Flag":"yes"})", "unsupported bool value: yes", nullptr},
      {R"({"Flag":"TRUE"})", "", [](const Typed& t) { EXPECT_TRUE(t.flag); }},
      {R"({"Flag":0})", "", [](const Typed& t) { EXPECT_FALSE(t.flag); }},
      {R"({"Flag":1.5})", "get value from json.number failed", nullptr},
      {R"({"Flag":{}})", "not number or string or nil", nullptr},
      {R"({"Text":12})", "", [](const Typed& t) { EXPECT_EQ(t.text, "12"); }},
      {R"({"Text":false})", "", [](const Typed& t) { EXPECT_EQ(t.text, "false"); }},
      {R"({"Text":null})", "", [](const Typed& t) { EXPECT_EQ(t.text, ""); }},
      {R"({"Text":[]})", "fuzzyStringDecoder: not number or string or bool", nullptr},
      {R"({"F64":"2.5","F32":""})", "",
       [](const Typed& t) {
         EXPECT_EQ(t.f64, 2.5);
         EXPECT_EQ(t.f32, 0);
       }},
      {R"({"F32":{}})", "nullableFuzzyFloat32Decoder: not number or string", nullptr},
      {R"({"text":"case matters","Inner":{"Name":7}})", "",
       [](const Typed& t) {
         EXPECT_EQ(t.text, "");
         EXPECT_EQ(t.innerName, "7");
       }},
  };
  for (const auto& c : cases) {
    Typed t;
    auto s = Unmarshal(t, Reply(200, c.body), "json");
    if (c.wantError.empty()) {
      ASSERT_TRUE(s) << c.body << ": " << s.error().Text();
      c.check(t);
    } else {
      ASSERT_FALSE(s) << c.body;
      EXPECT_EQ(s.error().ErrorCode(), "SDK.JsonUnmarshalError");
      // The code and the fixed message must open the text exactly, while the cause is only
      // searched for, so the wording around it is free to differ.
      EXPECT_TRUE(s.error().Text().starts_with(std::string("[SDK.JsonUnmarshalError] ") +
                                               errors::kJsonUnmarshalErrorMessage +
                                               "\ncaused by:\n"));
      EXPECT_NE(s.error().Text().find(c.wantError), std::string::npos) << s.error().Text();
    }
  }
}

TEST(Typed, XmlAndOtherFormats) {
  Typed t;
  ASSERT_TRUE(Unmarshal(
      t, Reply(200, "<R><Text>hi</Text><I64>42</I64><Inner><Name>n</Name></Inner></R>"), "XML"));
  EXPECT_EQ(t.text, "hi");
  EXPECT_EQ(t.i64, 42);
  EXPECT_EQ(t.innerName, "n");
  Typed bad;
  auto s = Unmarshal(bad, Reply(200, "<R><Text>"), "XML");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().ErrorCode(), "");
  Typed raw;
  // The body would fill Text if it were read as JSON; the empty member shows that this format
  // skips decoding and still succeeds.
  EXPECT_TRUE(Unmarshal(raw, Reply(200, "{\"Text\":\"x\"}"), "RAW"));
  EXPECT_EQ(raw.text, "");
}

TEST(BaseResponse, StringDump) {
  CommonResponse r;
  ASSERT_TRUE(Unmarshal(r, Reply(200, "{}"), "JSON"));
  EXPECT_EQ(r.String(), "HTTP/1.1 200 X\nContent-Type: application/json\n\n{}\n");
}

}  // namespace
}  // namespace sdk::responses

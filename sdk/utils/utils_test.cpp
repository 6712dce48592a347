/*
 * Checks the shared helpers against fixed expected texts, and the nonce, which differs on each
 * run, by its shape and the absence of repeats. The debug cases share a fixture that swaps global
 * hooks and puts the old ones back, and the date case changes the time zone of the whole process
 * while it runs.
 */
#include "sdk/utils/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "sdk/utils/debug.h"
#include "sdk/utils/default_tag.h"
#include "sdk/utils/redact.h"

namespace sdk::utils {
namespace {

TEST(Nonce, HasTheVersionAndVariantShapeAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = GetUUID();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // Byte 6 prints as characters 12 and 13 and byte 8 as 16 and 17, so these two positions show
    // the version nibble and the variant bits 10, which leave 8, 9, a or b.
    EXPECT_EQ(id[12], '2') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Nonce, RandomNameUsesLettersOnly) {
  std::string name = RandStringBytes(64);
  EXPECT_EQ(name.size(), 64u);
  for (char c : name) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << c;
}

TEST(Digest, Md5Base64) {
  EXPECT_EQ(GetMD5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(GetMD5Base64("{}"), "mZFLkyvTelC5g8XnyQrpOw==");
}

TEST(FormEncoding, SortsKeysEscapesAndKeepsEmptyValues) {
  struct Case {
    StringMap in;
    std::string want;
  };
  // Upper-case B (0x42) sorts before a (0x61), and é is escaped as its two UTF-8 bytes.
  std::vector<Case> cases = {
      {{{"b", "x y"}, {"a", "1+2"}, {"c", ""}}, "a=1%2B2&b=x+y&c="},
      {{{"k~", "~*/"}}, "k~=~%2A%2F"},
      {{{"n", "é"}}, "n=%C3%A9"},
      {{{"B", "1"}, {"a", "2"}}, "B=1&a=2"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUrlFormedMap(c.in), c.want);
}

TEST(Dates, FormsAreUtc) {
  // A zone nine hours from UTC makes any use of local time show up as a wrong hour; tzset makes
  // the C library take up the new value.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(FormatISO8601(1709622489), "2024-03-05T07:08:09Z");
  EXPECT_EQ(FormatRFC2616(1709622489), "Tue, 05 Mar 2024 07:08:09 GMT");
  EXPECT_EQ(ParseISO8601("2024-03-05T07:08:09Z"), 1709622489);
  EXPECT_EQ(ParseISO8601("2024-03-05 07:08:09"), std::nullopt);
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(GetTimeInFormatISO8601().size(), 20u);
  EXPECT_EQ(GetTimeInFormatRFC2616().size(), 29u);
}

TEST(Base64, RoundTripIgnoresLineFeedsAndRejectsGarbage) {
  EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
  EXPECT_EQ(Base64Decode("aGVs\nbG8="), "hello");
  EXPECT_EQ(Base64Decode("aGVsbA=="), "hell");
  EXPECT_EQ(Base64Decode(""), "");
  // This text has a valid length but a character outside the alphabet; abc fails earlier, as its
  // length is not a multiple of four.
  EXPECT_EQ(Base64Decode("a$=="), std::nullopt);
  EXPECT_EQ(Base64Decode("abc"), std::nullopt);
}

class DebugSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    savedEnv_ = hookGetEnv;
    savedPrint_ = hookPrint;
    // The hook captures this, so TearDown must put the old one back before the fixture is
    // destroyed.
    hookPrint = [this](const std::string& line) { lines_.push_back(line); };
  }
  void TearDown() override {
    hookGetEnv = savedEnv_;
    hookPrint = savedPrint_;
  }
  Debug With(std::string value) {
    // The value is captured by copy because the hook outlives this call.
    hookGetEnv = [value] { return value; };
    return Init("sdk");
  }
  std::vector<std::string> lines_;

 private:
  std::function<std::string()> savedEnv_;
  std::function<void(const std::string&)> savedPrint_;
};

TEST_F(DebugSwitch, ActiveOnlyForTheExactWord) {
  for (std::string on : {"sdk", "x,sdk", "foo,sdk"}) EXPECT_TRUE(With(on).Active()) << on;
  for (std::string off : {"", "SDK", " sdk", "sdk2", "sdk ,x"})
    EXPECT_FALSE(With(off).Active()) << off;
}

TEST_F(DebugSwitch, PrintsFormattedLinesAndDecidesOnce) {
  Debug debug = With("foo,sdk");
  // The environment now reads empty, yet debug still prints: its state was settled when With
  // created it.
  hookGetEnv = [] { return std::string(); };
  debug("a {} {}", 1, "b");
  With("")("never {}", 2);
  EXPECT_EQ(lines_, std::vector<std::string>{"a 1 b"});
}

TEST(MaskCredentialMembers, MasksCredentialValuesAndKeepsTheRest) {
  struct Case {
    std::string body, want;
  };
  // TokenId stays readable because its name does not end in the word. The last body is cut off
  // inside a string, so it does not parse as JSON.
  const Case cases[] = {
      // The web shell's single-use token, and a token service's temporary key.
      {R"({"RequestId":"r","Data":{"Token":"tok-123","TokenId":"t1"},"Success":true})",
       R"({"RequestId":"r","Data":{"Token":"******","TokenId":"t1"},"Success":true})"},
      {R"({"Credentials":[{"AccessKeyId":"STS.x","AccessKeySecret":"s3","SecurityToken":"CAE"}]})",
       R"({"Credentials":[{"AccessKeyId":"STS.x","AccessKeySecret":"******","SecurityToken":"******"}]})"},
      // Bodies without credentials, or that are not JSON, are left as they are.
      {R"({"code":200, "body":"e30="})", R"({"code":200, "body":"e30="})"},
      {R"(<Token>x</Token>)", R"(<Token>x</Token>)"},
      {R"({"Token": "cut)", R"({"Token": "cut)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCredentialMembers(c.body), c.want) << c.body;
}

TEST(DefaultTag, ParsesEachKind) {
  // Apart from text, each start value differs from the expected one, so a field left untouched
  // would fail. An empty default leaves text alone, while the unparsable x1 turns 9 into 0.
  std::int64_t count = 7;
  bool flag = false, other = true;
  std::string text = "keep";
  std::chrono::nanoseconds duration{5};
  int bad = 9;
  DefaultTagField fields[] = {
      {"Count", "42", &count}, {"Flag", "True", &flag},    {"Other", "yes", &other},
      {"Text", "", &text},     {"Dur", "1000", &duration}, {"Bad", "x1", &bad},
  };
  InitStructWithDefaultTag(fields);
  EXPECT_EQ(count, 42);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(other);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(duration.count(), 1000);
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace sdk::utils

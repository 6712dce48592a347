/*
 * Checks URL parsing and printing, the retry rules, the error texts and redirects without a
 * network. Script plays the server: it hands ReadURL canned replies and records each URL asked
 * for, while FakeClock reports the time slept. The ReadURL tests compare the result or message
 * with what was asked and, where pauses matter, with that time.
 */
#include "kube/resource/url_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/api/errors.h"

namespace kube::resource {
namespace {

using ::testing::ElementsAre;

TEST(NormalizeURL, ParsesAndPrintsAsGo) {
  struct Case {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"http://h:8080/a/b.yaml", "http://h:8080/a/b.yaml"},
      {"http://h/a b/\xc3\xa9.yaml", "http://h/a%20b/%C3%A9.yaml"},
      {"http://h/a%2Fb?b=1&a=2#top", "http://h/a%2Fb?b=1&a=2#top"},  // query kept as written
      {"https://user:pw@[::1]:6443/x", "https://user:pw@[::1]:6443/x"},
      {"https://", "https://"},
      {"http://h:port/x", "parse \"http://h:port/x\": invalid port \":port\" after host"},
      {"http://[::1/x", "parse \"http://[::1/x\": missing ']' in host"},
      {"http://a b/x", "parse \"http://a b/x\": invalid character \" \" in host name"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/x\n", "parse \"http://h/x\\n\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeURL(c.in);
    // Printed URL and error message share one expectation, so a case that should fail but parses
    // shows up as a mismatch.
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.in;
  }
}

// A scripted server behind the reader's seam: replies in order, the last one repeating.
struct Script {
  explicit Script(std::vector<Result<rest::HTTPResponse>> r) : replies(std::move(r)) {}
  std::vector<Result<rest::HTTPResponse>> replies;
  std::vector<std::string> asked;

  URLReader Reader() {
    // Captures this, so the Script must outlive the reader it hands out.
    return [this](const std::string& url) -> Result<rest::HTTPResponse> {
      asked.push_back(url);
      // asked already counts this call, so the first one gets index 0. With a single reply the
      // third call gives min(3, 1) - 1 = 0, the same reply again. The list must not be empty, as
      // it would have no valid index.
      return replies[std::min(asked.size(), replies.size()) - 1];
    };
  }
};

rest::HTTPResponse Reply(int code, std::string body = "", std::string location = "") {
  rest::HTTPResponse r;
  r.status_code = code;
  r.body = std::move(body);
  // Left out when empty, which lets a test build a redirect without a Location.
  if (!location.empty()) r.header["Location"] = {location};
  return r;
}

TEST(ReadURL, TriesServerErrorsAndFailedExchangesThreeTimes) {
  FakeClock clock;
  Script s{
      {Reply(503), Fail(Error::New("read: connection reset by peer")), Reply(200, "kind: Pod")}};
  EXPECT_EQ(ReadURL(s.Reader(), clock, "http://h/p.yaml").value(), "kind: Pod");
  EXPECT_EQ(s.asked.size(), 3u);
  // Two pauses of one second, before the second and third attempts. This is checked here because
  // the next script sleeps on the same clock.
  EXPECT_EQ(clock.Slept(), std::chrono::seconds(2));

  Script down{{Reply(500)}};
  auto r = ReadURL(down.Reader(), clock, "http://h/p.yaml");
  EXPECT_EQ(r.error().Message(),
            "unable to read URL \"http://h/p.yaml\", server reported 500 Internal Server Error, "
            "status code=500");
  EXPECT_EQ(down.asked.size(), 3u);
}

TEST(ReadURL, RefusesOtherStatusesAtOnce) {
  FakeClock clock;
  rest::HTTPResponse custom = Reply(404);
  // The code is already at the front, so the message must not show a second "404" before it.
  custom.status = "404 Gone Fishing";
  Script s{{custom}};
  auto r = ReadURL(s.Reader(), clock, "http://h/p.yaml");
  EXPECT_EQ(r.error().Message(),
            "unable to read URL \"http://h/p.yaml\", server reported 404 Gone Fishing, status "
            "code=404");
  EXPECT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(clock.Slept(), std::chrono::seconds(0));
}

TEST(ReadURL, FailedExchangesAreTransportErrors) {
  FakeClock clock;
  Script s{{Fail(Error::New("dial tcp 127.0.0.1:1: connect: connection refused"))}};
  auto r = ReadURL(s.Reader(), clock, "http://127.0.0.1:1/p.yaml");
  auto* t = dynamic_cast<const api::TransportError*>(&r.error().Detail());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->host, "127.0.0.1:1");
  EXPECT_EQ(r.error().Message(),
            "Get \"http://127.0.0.1:1/p.yaml\": dial tcp 127.0.0.1:1: connect: connection refused");
  EXPECT_EQ(s.asked.size(), 3u);

  Script none{{Reply(200)}};
  // The host check fails before the reader is called, on every attempt, so nothing is recorded.
  auto no_host = ReadURL(none.Reader(), clock, "https://");
  EXPECT_EQ(no_host.error().Message(), "Get \"https://\": http: no Host in request URL");
  EXPECT_TRUE(none.asked.empty());
}

TEST(ReadURL, FollowsRedirectsAsGoDoes) {
  FakeClock clock;
  // The second hop resolves against "/b/c.yaml", not the first URL: "/b/../d.yaml" becomes
  // "/d.yaml". The third changes scheme, host and port together.
  Script s{{Reply(301, "", "/b/c.yaml"), Reply(302, "", "../d.yaml?x=1"),
            Reply(307, "", "https://other:8443/e.yaml"), Reply(200, "ok")}};
  EXPECT_EQ(ReadURL(s.Reader(), clock, "http://h/a/p.yaml").value(), "ok");
  EXPECT_THAT(s.asked, ElementsAre("http://h/a/p.yaml", "http://h/b/c.yaml", "http://h/d.yaml?x=1",
                                   "https://other:8443/e.yaml"));

  // A redirect without a place to go is the answer.
  Script nowhere{{Reply(302)}};
  EXPECT_EQ(ReadURL(nowhere.Reader(), clock, "http://h/p").error().Message(),
            "unable to read URL \"http://h/p\", server reported 302 Found, status code=302");

  // The single reply repeats, so each of the three attempts runs into the redirect limit.
  Script loop{{Reply(302, "", "/again")}};
  auto r = ReadURL(loop.Reader(), clock, "http://h/p");
  EXPECT_EQ(r.error().Message(), "Get \"http://h/again\": stopped after 10 redirects");
  EXPECT_EQ(loop.asked.size(), 30u);  // ten per attempt

  // Only HTTP is followed; the scheme is checked before the host.
  Script elsewhere{{Reply(302, "", "file:///etc/passwd"), Reply(302, "", "FTP://h/x"),
                    Reply(302, "", "file:///etc/passwd")}};
  // Each attempt takes one reply and the error of the last is the one reported, so the "file"
  // message comes from the third. That URL has no host either, which is how the message shows the
  // scheme check coming first.
  auto file = ReadURL(elsewhere.Reader(), clock, "http://h/p");
  EXPECT_EQ(file.error().Message(),
            "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
  EXPECT_THAT(elsewhere.asked, ElementsAre("http://h/p", "http://h/p", "http://h/p"));
}

}  // namespace
}  // namespace kube::resource

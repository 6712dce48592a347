/*
 * Exercises the proxy in two layers: functions that filter, parse and map a request without a
 * socket, and a running server reached over loopback. The first tests run tables of inputs through
 * the filter, the mapper and the stream recognisers. The server tests share a fixture that puts a
 * recording fake transport behind a real listener, then write raw HTTP text and search the raw
 * bytes that come back. Such a test must call start before it connects, and teardown shuts the
 * server down before it waits for the serving thread. The recorded requests show what passed
 * through the proxy and what was answered without an upstream call.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kube/proxy/filter.h"
#include "kube/proxy/request.h"
#include "kube/proxy/server.h"
#include "kube/proxy/stream_request.h"
#include "kube/proxy/streams.h"

namespace kube::proxy {
namespace {

using ::testing::HasSubstr;

// ---- Host and path checks ---------------------------------------------------------------------

TEST(FilterTest, DefaultHostsAreLoopbackNamesOnly) {
  auto f = Filter::New(kDefaultAcceptHosts, kDefaultRejectPaths);
  ASSERT_TRUE(f) << f.error().Message();
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {
      {"localhost", true},
      {"localhost:8001", true},
      {"127.0.0.1:8001", true},
      {"[::1]:8001", true},
      {"[::1]", true},
      // DNS rebinding: a page of another origin reaches the proxy under its own host name.
      {"evil.example:8001", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.nip.io:8001", false},
      {"127.0.0.2", false},
      {"", false},
  };
  // The host is streamed into the failure text because the loop continues past a mismatch and the
  // line number is the same for each case.
  for (const auto& c : cases) EXPECT_EQ(f->AcceptsHost(c.host), c.accepted) << c.host;
}

TEST(FilterTest, ExplicitHostsAndRejectedPaths) {
  // Both arguments are comma-separated lists of regular expressions. Explicit hosts replace the
  // defaults instead of adding to them, which is why "localhost" is refused below.
  auto f = Filter::New(R"(^proxy\.internal$,^10\.0\.0\.5$)", "^/api/.*/secrets,/exec$");
  ASSERT_TRUE(f);
  // The pattern is anchored with "$" and still matches, so the port has to be removed before the
  // comparison.
  EXPECT_TRUE(f->AcceptsHost("proxy.internal:8001"));
  EXPECT_TRUE(f->AcceptsHost("10.0.0.5"));
  EXPECT_FALSE(f->AcceptsHost("localhost"));
  EXPECT_TRUE(f->RejectsPath("/api/v1/namespaces/a/secrets/b"));
  EXPECT_TRUE(f->RejectsPath("/api/v1/namespaces/a/pods/b/exec"));
  EXPECT_FALSE(f->RejectsPath("/api/v1/namespaces/a/pods/b/log"));

  auto defaults = Filter::New(kDefaultAcceptHosts, kDefaultRejectPaths);
  EXPECT_TRUE(defaults->RejectsPath("/api/v1/namespaces/demo/pods/web/exec"));
  EXPECT_TRUE(defaults->RejectsPath("/api/v1/namespaces/demo/pods/web/attach"));
  EXPECT_FALSE(defaults->RejectsPath("/api/v1/namespaces/demo/pods/web/log"));
  EXPECT_FALSE(defaults->RejectsPath("/apis/apps/v1/namespaces/demo/deployments"));

  // An unclosed group does not compile as a regular expression, so New returns an error, and the
  // error must quote the pattern so that a user can find it in a longer list.
  auto bad = Filter::New("^(localhost$", "");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("^(localhost$"));
}

// ---- Request mapping --------------------------------------------------------------------------

const rest::URL kServer{.scheme = "http", .host = "tavor.test", .path = "", .query = {}};

// Builds the smallest request the mapping tests need. The target is kept raw, with escapes and
// query in place, since decoding it is part of what is under test.
IncomingRequest get(std::string target) {
  IncomingRequest in;
  in.method = "GET";
  in.target = std::move(target);
  in.header["Host"] = {"localhost:8001"};
  return in;
}

// Runs the path rules case by case. With prefix "/custom/", "/custom/api/v1/pods" loses eight
// characters and gets its leading slash back, and "/custom/" alone becomes "/". The prefix "/api/"
// does not cover "/apis/apps/v1", because the slash after "api" has to match too.
TEST(MapTest, PathPrefixAndQuery) {
  struct Case {
    const char* prefix;
    const char* target;
    int refused;  // 0: mapped
    const char* path;
  } cases[] = {
      {"/", "/api/v1/pods", 0, "/api/v1/pods"},
      {"/custom/", "/custom/api/v1/pods", 0, "/api/v1/pods"},
      {"/custom/", "/custom/", 0, "/"},
      {"/custom/", "/api/v1/pods", 404, ""},
      // A prefix under /api is served as it stands, not stripped.
      {"/api/", "/api/v1/pods", 0, "/api/v1/pods"},
      {"/api/", "/apis/apps/v1", 404, ""},
      {"/", "/api/v1/namespaces/a%2Fb/pods", 0, "/api/v1/namespaces/a/b/pods"},
      {"/", "http://evil.example/api/v1/pods", 400, ""},
      {"/", "*", 400, ""},
      {"/", "/api/%zz", 400, ""},
  };
  for (const auto& c : cases) {
    // The order of refusals shows in the codes: a target that does not start with "/" or does not
    // parse gives 400, and only a parsed path outside the prefix gives 404.
    auto m = ToUpstreamRequest(get(c.target), kServer, c.prefix);
    if (c.refused != 0) {
      ASSERT_FALSE(m) << c.target;
      EXPECT_EQ(m.error().status_code, c.refused) << c.target;
      continue;
    }
    ASSERT_TRUE(m) << c.target;
    EXPECT_EQ(m->url.path, c.path) << c.target;
    // The upstream host comes from kServer in each mapped case, never from the client's Host
    // header, which says localhost here.
    EXPECT_EQ(m->url.host, "tavor.test");
  }

  auto m = ToUpstreamRequest(
      get("/api/v1/pods?labelSelector=app%3Dweb&watch=1&fieldManager=kubectl+edit"), kServer, "/");
  ASSERT_TRUE(m);
  using Q = std::vector<std::pair<std::string, std::string>>;
  // Query pairs keep the client's order and are decoded: "%3D" becomes "=" and "+" becomes a
  // space.
  EXPECT_EQ(m->url.query,
            (Q{{"labelSelector", "app=web"}, {"watch", "1"}, {"fieldManager", "kubectl edit"}}));
}

TEST(MapTest, KeepsOnlyTheHeadersTheServerActsOn) {
  IncomingRequest in = get("/api/v1/namespaces/demo/configmaps");
  in.method = "PATCH";
  in.header["Accept"] = {"application/json;as=Table;v=v1;g=meta.k8s.io"};
  in.header["Content-Type"] = {"application/merge-patch+json"};
  in.header["Authorization"] = {"Bearer stolen"};
  in.header["Cookie"] = {"session=1"};
  in.header["User-Agent"] = {"kubectl/v1.32.0"};
  in.header["Accept-Encoding"] = {"gzip"};
  in.header["Impersonate-User"] = {"jane"};
  in.header["Impersonate-Extra-Scopes"] = {"view"};
  in.body = R"({"data":{"a":"b"}})";
  auto m = ToUpstreamRequest(in, kServer, "/");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method, "PATCH");
  EXPECT_EQ(m->body, in.body);
  // Collecting the names and comparing the whole set catches a header that slips through, which
  // checks for single absent headers would miss.
  std::vector<std::string> names;
  for (const auto& [name, values] : m->header) names.push_back(name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Accept", "Content-Type", "Impersonate-User",
                                                     "Impersonate-Extra-Scopes"));

  // The request that mapped a moment ago is refused once its body is declared compressed, so the
  // 415 can only come from this header.
  in.header["Content-Encoding"] = {"gzip"};
  auto gz = ToUpstreamRequest(in, kServer, "/");
  ASSERT_FALSE(gz);
  EXPECT_EQ(gz.error().status_code, 415);
}

TEST(MapTest, UpgradesAreRecognised) {
  // Either sign is enough: the first request lists Upgrade as the second token of Connection, and
  // the one after it has no Upgrade header at all.
  IncomingRequest ws = get("/api/v1/namespaces/d/pods/p/exec");
  ws.header["Connection"] = {"keep-alive, Upgrade"};
  ws.header["Upgrade"] = {"websocket"};
  EXPECT_TRUE(IsUpgrade(ws));
  IncomingRequest spdy = get("/api/v1/namespaces/d/pods/p/portforward");
  spdy.header["Connection"] = {"Upgrade"};
  EXPECT_TRUE(IsUpgrade(spdy));
  EXPECT_FALSE(IsUpgrade(get("/api/v1/pods")));
}

TEST(ParseTest, RefusalsOfBrokenOrOversizedRequests) {
  // Folds both outcomes into one number, with 0 for a request that was mapped, so that each
  // refusal below is a single comparison.
  auto status = [](const Mapped& m) { return m ? 0 : m.error().status_code; };

  // Declares one byte more than the limit, 3145729, and sends no body at all. The refusal
  // therefore has to come from the declared length, before any body is read.
  std::string big =
      "POST /api/v1/namespaces/d/configmaps HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Length: " +
      std::to_string(kMaxRequestBodyBytes + 1) + "\r\n\r\n";
  auto too_big = ParseAndMap(big, kServer, "/");
  ASSERT_EQ(status(too_big), 413);
  // This refusal carries a Kubernetes Status in JSON, so its fields are checked after parsing and
  // not as text.
  auto body = nlohmann::json::parse(too_big.error().body);
  EXPECT_EQ(body["kind"], "Status");
  EXPECT_EQ(body["reason"], "RequestEntityTooLarge");
  EXPECT_EQ(body["code"], 413);

  // The filler value alone is as long as the whole header limit, so the request line and the other
  // fields push the total over it.
  std::string huge_header =
      "GET / HTTP/1.1\r\nHost: localhost\r\nX-Junk: " + std::string(kMaxRequestHeaderBytes, 'a') +
      "\r\n\r\n";
  EXPECT_EQ(status(ParseAndMap(huge_header, kServer, "/")), 431);
  EXPECT_EQ(status(ParseAndMap("GARBAGE\r\n\r\n", kServer, "/")), 400);
  EXPECT_EQ(
      status(ParseAndMap("GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", kServer, "/")),
      400);
  // The blank line that ends the header is absent, so the input stops in mid-request and counts as
  // broken.
  EXPECT_EQ(status(ParseAndMap("GET / HTTP/1.1\r\nHost: a\r\n", kServer, "/")), 400);

  // A chunked body arrives whole.
  auto chunked = ParseAndMap(
      "POST /api/v1/namespaces/d/configmaps HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: "
      "chunked\r\nContent-Type: "
      "application/json\r\n\r\n3\r\n{\"a\r\n3\r\n\":1\r\n1\r\n}\r\n0\r\n\r\n",
      kServer, "/");
  ASSERT_TRUE(chunked);
  // The three chunks hold three, three and one bytes, and joined without their size lines they
  // give the seven bytes of this object.
  EXPECT_EQ(chunked->body, R"({"a":1})");
}

TEST(StreamRequestTest, WatchesAndFollowedLogs) {
  // Sends each target through the real mapping first, so AsWatch and AsFollow see the decoded path
  // and query that the server would give them.
  auto request = [](std::string target) {
    auto m = ToUpstreamRequest(get(std::move(target)), kServer, "/");
    EXPECT_TRUE(m);
    return *m;
  };
  // The expected fields are group, version, namespace, resource and name. The core API has an
  // empty group, a watch across namespaces has an empty namespace, and watching "/namespaces/demo"
  // means the namespace object itself, so "demo" is the name there. A subresource such as "status"
  // or a path outside the API groups is not a watch even with watch=true.
  struct Case {
    const char* target;
    std::optional<WatchRequest> want;
  } cases[] = {
      {"/api/v1/namespaces/demo/pods?watch=true&resourceVersion=5",
       WatchRequest{"", "v1", "demo", "pods", ""}},
      {"/apis/apps/v1/deployments?watch=1", WatchRequest{"apps", "v1", "", "deployments", ""}},
      {"/api/v1/namespaces/demo?watch=true", WatchRequest{"", "v1", "", "namespaces", "demo"}},
      {"/apis/apps/v1/namespaces/demo/deployments/web?watch=true",
       WatchRequest{"apps", "v1", "demo", "deployments", "web"}},
      {"/api/v1/watch/namespaces/demo/pods/web", WatchRequest{"", "v1", "demo", "pods", "web"}},
      {"/apis/batch/v1/watch/jobs", WatchRequest{"batch", "v1", "", "jobs", ""}},
      {"/api/v1/namespaces/demo/pods?watch=false", std::nullopt},
      {"/api/v1/namespaces/demo/pods", std::nullopt},
      {"/api/v1/namespaces/demo/pods/web/status?watch=true", std::nullopt},
      {"/version?watch=true", std::nullopt},
  };
  // Compares the fields as a tuple of references, which is valid here because both WatchRequest
  // objects outlive the comparison.
  auto tie = [](const WatchRequest& w) {
    return std::tie(w.group, w.version, w.ns, w.resource, w.name);
  };
  for (const auto& c : cases) {
    auto got = AsWatch(request(c.target));
    // This has to be an ASSERT: if only one side held a value, the comparison below would read an
    // empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.target;
    if (got) {
      EXPECT_EQ(tie(*got), tie(*c.want)) << c.target;
    }
  }
  // The same target counts as a watch with GET, so this shows that the method matters as well as
  // the query.
  rest::HTTPRequest post = request("/api/v1/namespaces/demo/pods?watch=true");
  post.method = "POST";
  EXPECT_FALSE(AsWatch(post));

  auto follow = AsFollow(request("/api/v1/namespaces/demo/pods/web/log?follow=true&container=c"));
  ASSERT_TRUE(follow);
  EXPECT_EQ(follow->ns, "demo");
  EXPECT_EQ(follow->pod, "web");
  EXPECT_FALSE(AsFollow(request("/api/v1/namespaces/demo/pods/web/log")));
  // The query asks to follow, but the path names the pod and not its log, so it is no followed
  // log.
  EXPECT_FALSE(AsFollow(request("/api/v1/namespaces/demo/pods/web?follow=true")));
}

// ---- The server over a socket -----------------------------------------------------------------

// Records requests and answers through a handler run outside its lock, so concurrent requests
// really run at once.
class FakeUpstream : public rest::RoundTripper {
 public:
  using Handler = std::function<Result<rest::HTTPResponse>(const rest::HTTPRequest&)>;
  // The handler may be called from several server threads at once, so any state it captures needs
  // its own synchronisation.
  explicit FakeUpstream(Handler h) : handler_(std::move(h)) {}
  Result<rest::HTTPResponse> RoundTrip(const rest::HTTPRequest& r) override {
    {
      // The request is recorded before the handler runs, so it shows up in Requests() even while
      // its answer is held back or when the handler fails.
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    return handler_(r);
  }
  // Returns a copy taken under the lock, so a test can inspect it while other requests are still
  // being recorded.
  std::vector<rest::HTTPRequest> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Handler handler_;
  std::mutex mutex_;
  std::vector<rest::HTTPRequest> requests_;
};

// Audit-Id is an ordinary header that has to reach the client, in contrast to the hop-by-hop one
// below.
rest::HTTPResponse jsonReply(int code, std::string body) {
  rest::HTTPResponse r;
  r.status_code = code;
  r.header["Content-Type"] = {"application/json"};
  r.header["Audit-Id"] = {"42"};
  r.header["Transfer-Encoding"] = {"chunked"};  // a hop-by-hop header that must not pass
  r.body = std::move(body);
  return r;
}

// Returns a connected socket that the caller must close, or -1 if nothing accepts on that loopback
// port.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. It gives up quietly on an error, since a
// server may refuse a request and close before it has read everything; the answer is what the
// tests judge.
void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it, SIGPIPE
    // would end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until the server closes the connection (or 20 s pass).
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The short wait lets the loop look at the deadline again every 200 ms; a timeout and an
    // interrupted poll are both simply retried.
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed and a negative value means an error such as a reset. What
    // arrived before either is still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// One request on its own connection, read until the server closes it.
std::string exchange(int port, std::string request) {
  // A failed connection gives an empty string, which then fails the caller's substring checks. A
  // request that leaves the connection open makes readAll wait until its deadline, hence the
  // "Connection: close" in most callers.
  int fd = connectTo(port);
  if (fd < 0) return "";
  sendAll(fd, request);
  std::string out = readAll(fd);
  ::close(fd);
  return out;
}

class ServerTest : public ::testing::Test {
 protected:
  // Starts a server on a free port with the given upstream handler. The filter and the upgrade
  // message are set here and override those in the options passed in, while other options such as
  // the connection limit are kept.
  void start(FakeUpstream::Handler handler, ServerOptions options = {}) {
    upstream_ = std::make_shared<FakeUpstream>(std::move(handler));
    auto filter = Filter::New(kDefaultAcceptHosts, kDefaultRejectPaths);
    options.filter = *filter;
    options.upgrade_message = "use 'tavorctl exec' instead";
    // Port 0 lets the system pick a free port, so tests can run side by side; port() reports the
    // one chosen.
    auto l = Listener::TCP("127.0.0.1", 0);
    // A failed ASSERT returns from start only. server_ is then still null, which is the case
    // TearDown checks for.
    ASSERT_TRUE(l) << l.error().Message();
    listener_.emplace(std::move(*l));
    server_ = std::make_unique<Server>(upstream_, kServer, std::move(options));
    // Serve occupies its thread until Shutdown, so it runs asynchronously and its final status is
    // collected in TearDown.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(*listener_); });
  }
  void TearDown() override {
    if (server_) {
      // Shutdown has to come before get(), which would otherwise wait for a Serve call that
      // nothing ends.
      server_->Shutdown();
      EXPECT_TRUE(serving_.get());
    }
  }
  int port() const { return listener_->Port(); }

  std::shared_ptr<FakeUpstream> upstream_;
  std::optional<Listener> listener_;
  std::unique_ptr<Server> server_;
  std::future<Status> serving_;
};

TEST_F(ServerTest, ForwardsOneExchangeAndKeepsTheConnection) {
  start([](const rest::HTTPRequest& r) {
    return jsonReply(r.method == "GET" ? 200 : 201, R"({"kind":"PodList"})");
  });
  int fd = connectTo(port());
  ASSERT_GE(fd, 0);
  // Both requests go out in one write on one connection. The first relies on HTTP/1.1 keeping
  // connections open by default, and the second asks for a close, which lets readAll finish.
  sendAll(fd,
          "GET /api/v1/namespaces/demo/pods?limit=500 HTTP/1.1\r\nHost: localhost:8001\r\n"
          "Accept: application/json\r\nAuthorization: Bearer x\r\n\r\n"
          "POST /api/v1/namespaces/demo/configmaps HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  std::string out = readAll(fd);
  ::close(fd);
  EXPECT_THAT(out, HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(out, HasSubstr("HTTP/1.1 201 Created\r\n"));
  EXPECT_THAT(out, HasSubstr("Audit-Id: 42\r\n"));
  // The upstream reply claims to be chunked, but the proxy frames the body itself with a
  // Content-Length. The body {"kind":"PodList"} is 18 bytes long.
  EXPECT_THAT(out, ::testing::Not(HasSubstr("chunked")));
  EXPECT_THAT(out, HasSubstr("Content-Length: 18\r\n\r\n{\"kind\":\"PodList\"}"));

  auto reqs = upstream_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].url.String(), "http://tavor.test/api/v1/namespaces/demo/pods?limit=500");
  // The client did send an Authorization header, so its absence here proves that it was dropped on
  // the way.
  EXPECT_EQ(reqs[0].header.count("Authorization"), 0u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "{}");
}

TEST_F(ServerTest, RefusesWithoutCallingTheServer) {
  start([](const rest::HTTPRequest&) { return jsonReply(200, "{}"); });
  // Each case trips a different check: foreign host, absent host, upgrade, rejected path,
  // oversized body, oversized header and input that is not HTTP. The exec case also matches a
  // rejected path, yet the client must get the upgrade hint. The body case declares 4000000 bytes
  // but sends one, so the answer cannot depend on the rest arriving.
  struct Case {
    std::string request;
    std::string expect;
  } cases[] = {
      {"GET /api/v1/pods HTTP/1.1\r\nHost: evil.example:8001\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"GET /api/v1/pods HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /api/v1/namespaces/d/pods/p/exec?command=sh HTTP/1.1\r\nHost: localhost\r\n"
       "Connection: Upgrade, close\r\nUpgrade: websocket\r\n\r\n",
       "use 'tavorctl exec' instead"},
      {"POST /api/v1/namespaces/d/pods/p/attach HTTP/1.1\r\nHost: localhost\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"POST /api/v1/namespaces/d/configmaps HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
       "4000000\r\n\r\n{",
       "RequestEntityTooLarge"},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nX: " + std::string(100000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    // Only the first 80 characters are printed on failure, because one of the requests is over
    // 100000 characters long.
    EXPECT_THAT(exchange(port(), c.request), HasSubstr(c.expect)) << c.request.substr(0, 80);
  }
  EXPECT_TRUE(upstream_->Requests().empty());
  // The server still serves after all of that.
  EXPECT_THAT(exchange(port(), "GET /api HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
              HasSubstr("HTTP/1.1 200 OK"));
}

TEST_F(ServerTest, TransportFailureIsAStatus) {
  start([](const rest::HTTPRequest&) -> Result<rest::HTTPResponse> {
    // The handler returns an error instead of a response, as a transport does when it gets no HTTP
    // answer at all. The client must still receive a well-formed 503 that includes the cause.
    return Fail("dial tcp tavor.test:443: connect: connection refused");
  });
  std::string out =
      exchange(port(), "GET /api HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(out, HasSubstr("HTTP/1.1 503 Service Unavailable"));
  EXPECT_THAT(out, HasSubstr("\"reason\":\"ServiceUnavailable\""));
  EXPECT_THAT(out, HasSubstr("connection refused"));
}

TEST_F(ServerTest, StalledClientsDoNotHoldUpOthers) {
  // Requests to /slow wait until released; others answer at once.
  std::promise<void> release;
  // std::function needs a copyable handler. A shared_future can be copied into the lambda and
  // waited on from several threads, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  start([released](const rest::HTTPRequest& r) {
    if (r.url.path == "/slow") released.wait();
    return jsonReply(200, "{}");
  });
  // A client that sent half a request, and one whose answer is slow to come.
  int half = connectTo(port());
  // The header never ends, so this connection stays in the reading stage for the whole test.
  sendAll(half, "GET /api HTTP/1.1\r\nHost: loc");
  auto slow = std::async(std::launch::async, [this] {
    return exchange(port(), "GET /slow HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  });
  std::vector<std::future<std::string>> quick;
  for (int i = 0; i < 16; ++i) {
    quick.push_back(std::async(std::launch::async, [this] {
      return exchange(port(), "GET /api HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    }));
  }
  // All sixteen answers are awaited before the release below. If the server handled connections
  // one after another, these would not arrive while /slow is still blocked.
  for (auto& q : quick) EXPECT_THAT(q.get(), HasSubstr("HTTP/1.1 200 OK"));
  release.set_value();
  EXPECT_THAT(slow.get(), HasSubstr("HTTP/1.1 200 OK"));
  ::close(half);
}

TEST_F(ServerTest, BeyondTheConnectionLimitClientsAreAskedToRetry) {
  ServerOptions options;
  // With a single slot, one idle but open connection is enough to reach the limit.
  options.max_connections = 1;
  start([](const rest::HTTPRequest&) { return jsonReply(200, "{}"); }, std::move(options));
  int first = connectTo(port());
  sendAll(first, "GET /api HTTP/1.1\r\nHost: localhost\r\n\r\n");  // kept alive
  // Wait until the first connection is being served.
  for (int i = 0; i < 200 && server_->ActiveConnections() == 0; ++i) {
    // Waits at most 200 times 10 ms, about two seconds. Without the wait, the second client could
    // be accepted first and take the only slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string second = exchange(port(), "GET /api HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_THAT(second, HasSubstr("HTTP/1.1 503"));
  EXPECT_THAT(second, HasSubstr("Retry-After: 1"));
  ::close(first);
}

TEST_F(ServerTest, StreamsAreWrittenAsChunks) {
  ServerOptions options;
  // The return value says whether the request was taken: false leaves it to the ordinary exchange,
  // true means the stream function has dealt with it, even if Start failed.
  options.stream = [](const rest::HTTPRequest& r, StreamWriter& out) {
    if (r.url.query.empty()) return false;
    rest::Header h;
    h["Content-Type"] = {"application/json"};
    if (!out.Start(200, h)) return true;
    (void)out.Write(R"({"type":"ADDED"})"
                    "\n");
    (void)out.Write(R"({"type":"DELETED"})"
                    "\n");
    return true;
  };
  start([](const rest::HTTPRequest&) { return jsonReply(200, "{}"); }, std::move(options));
  std::string out =
      exchange(port(), "GET /api/v1/pods?watch=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_THAT(out, HasSubstr("Transfer-Encoding: chunked"));
  // Chunk sizes are hexadecimal: the 16 characters of the event and its newline make 17 bytes,
  // written as 11.
  EXPECT_THAT(out, HasSubstr("11\r\n{\"type\":\"ADDED\"}\n\r\n"));
  // The chunk of size zero marks a complete stream, so a client can tell a proper end from a
  // broken connection.
  EXPECT_THAT(out, HasSubstr("\r\n0\r\n\r\n"));
  EXPECT_TRUE(upstream_->Requests().empty());
}

// A watch becomes a chain of calls whose events reach the client as one chunked stream, each
// resuming from the last version; a version the server forgot ends it with the ERROR event
// clients expect, and a watch the server refuses gets the server's own answer.
TEST_F(ServerTest, WatchesAreChainsOfCallsStreamedAsOne) {
  ServerOptions options;
  // This upstream serves only the stream function and is separate from the fixture's upstream_, so
  // the two routes can be counted apart.
  auto upstream = std::make_shared<FakeUpstream>([](const rest::HTTPRequest& r) {
    auto query = [&](std::string_view key) { return QueryValue(r.url, key).value_or(""); };
    if (r.url.path == "/api/v1/namespaces/demo/nothings") {
      return jsonReply(404, R"({"kind":"Status","reason":"NotFound","code":404})");
    }
    if (query("watch") != "true") return jsonReply(200, R"({"kind":"ConfigMapList","items":[]})");
    // Only version 5 yields events, the last of them at version 7. The next call therefore asks
    // from 7 and falls through to the 410 below.
    if (query("resourceVersion") == "5") {
      return jsonReply(
          200, R"({"type":"ADDED","object":{"metadata":{"name":"a","resourceVersion":"6"}}})"
               "\n"
               R"({"type":"MODIFIED","object":{"metadata":{"name":"a","resourceVersion":"7"}}})"
               "\n");
    }
    return jsonReply(410,
                     R"({"kind":"Status","apiVersion":"v1","status":"Failure",)"
                     R"("message":"too old resource version: 7","reason":"Expired","code":410})");
  });
  options.stream = NewStreamFunc(upstream, kServer, RealClock());
  // The ordinary route answers 500, so a watch sent that way by mistake would fail the checks on
  // the status line.
  start([](const rest::HTTPRequest&) { return jsonReply(500, "{}"); }, std::move(options));

  std::string out =
      exchange(port(),
               "GET /api/v1/namespaces/demo/configmaps?watch=true&resourceVersion=5 HTTP/1.1\r\n"
               "Host: localhost\r\n\r\n");
  EXPECT_THAT(out, HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(out, HasSubstr("Transfer-Encoding: chunked"));
  // The search text has "object" before "type" although the upstream sent them the other way
  // round: events are written out again with sorted keys, not copied byte for byte.
  auto added =
      out.find(R"({"object":{"metadata":{"name":"a","resourceVersion":"6"}},"type":"ADDED"})");
  auto modified = out.find(R"("type":"MODIFIED")");
  auto error = out.find(R"({"object":{"apiVersion":"v1","code":410,"kind":"Status")");
  ASSERT_NE(added, std::string::npos) << out;
  ASSERT_NE(modified, std::string::npos) << out;
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_LT(added, modified);
  EXPECT_LT(modified, error);
  EXPECT_THAT(out, HasSubstr(R"("reason":"Expired")"));
  EXPECT_THAT(out, ::testing::EndsWith("\r\n0\r\n\r\n"));

  auto calls = upstream->Requests();
  ASSERT_EQ(calls.size(), 3u);  // the check, the call with events, the call that found 7 gone
  // The first call is a small list with limit=1 that finds out whether the server accepts the
  // request before any stream is started.
  EXPECT_EQ(QueryValue(calls[0].url, "limit"), "1");
  EXPECT_EQ(QueryValue(calls[2].url, "resourceVersion"), "7");

  std::string missing = exchange(
      port(),
      "GET /api/v1/namespaces/demo/nothings?watch=true HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The refusal comes from that first check, before a 200 has been sent, so the client can still
  // get the real status code.
  EXPECT_THAT(missing, HasSubstr("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(missing, HasSubstr(R"("reason":"NotFound")"));
  EXPECT_TRUE(upstream_->Requests().empty());  // nothing went the one-exchange way
}

TEST(ListenerTest, UnixSocketIsPrivateAndRemovedAfterwards) {
  // The process id in the directory name keeps test processes that run at the same time from
  // sharing a socket path.
  auto dir = std::filesystem::temp_directory_path() / ("proxy-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "sock").string();
  {
    // The inner block sets the listener's lifetime: leaving it destroys the listener, after which
    // the socket file must be gone.
    auto l = Listener::Unix(path);
    ASSERT_TRUE(l) << l.error().Message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the socket, since file permissions decide who can connect
    // to it.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(l->Address(), path);
    // A second listener must fail while the first is alive, and not replace the socket file that
    // it is using.
    auto again = Listener::Unix(path);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().Message(), HasSubstr("address already in use"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kube::proxy

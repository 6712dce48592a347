#include "kube/watch/watch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kube/api/status.h"
#include "kube/rest/fake_transport_test.h"

namespace kube::watch {
namespace {

using nlohmann::json;

// A config map collection as the API server keeps it: every write is a change with a resource
// version; a list answers the present state in pages, a watch the changes after the version it
// is given (then a bookmark, as a server does before the call's time-out), or a 410 ERROR event
// when that version was compacted away. The server holds a watch for its timeoutSeconds by
// moving the fake clock on.
class FakeAPI {
 public:
  explicit FakeAPI(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  void Put(const std::string& name, const std::string& data) {
    json obj = {
        {"apiVersion", "v1"},
        {"kind", "ConfigMap"},
        {"metadata",
         {{"name", name}, {"namespace", "demo"}, {"resourceVersion", std::to_string(++rv_)}}},
        {"data", {{"v", data}}}};
    changes_.push_back({rv_, objects_.contains(name) ? "MODIFIED" : "ADDED", obj});
    objects_[name] = obj;
  }
  void Delete(const std::string& name) {
    json obj = objects_.at(name);
    obj["metadata"]["resourceVersion"] = std::to_string(++rv_);
    changes_.push_back({rv_, "DELETED", obj});
    objects_.erase(name);
  }
  // Forgets every change so far, as a compaction of the server's history does.
  void Compact() { floor_ = rv_; }

  // Runs before the n-th watch call (from 0) is answered: the writes made "while it runs".
  std::function<void(int)> during_watch = [](int) {};
  // Replies that the next watch calls get instead of an answer; an empty code is no answer.
  std::vector<std::optional<int>> failures;
  // "list rv= continue=" / "watch rv=N timeout=T" for each request, in order.
  std::vector<std::string> calls;

  Result<rest::HTTPResponse> Serve(const rest::HTTPRequest& request) {
    auto param = [&](const std::string& key) -> std::string {
      for (const auto& [k, v] : request.url.query)
        if (k == key) return v;
      return "";
    };
    EXPECT_EQ(request.url.path, "/api/v1/namespaces/demo/configmaps");
    rest::HTTPResponse out;
    out.status_code = 200;
    if (param("watch") != "true") {
      calls.push_back("list continue=" + param("continue"));
      return list(std::stoul(param("limit")), param("continue"));
    }
    calls.push_back("watch rv=" + param("resourceVersion") + " timeout=" + param("timeoutSeconds"));
    EXPECT_EQ(param("allowWatchBookmarks"), "true");
    if (!failures.empty()) {
      auto code = failures.front();
      failures.erase(failures.begin());
      if (!code) return Fail("connection reset by peer");
      out.status_code = *code;
      out.body = json{{"kind", "Status"},
                      {"apiVersion", "v1"},
                      {"status", "Failure"},
                      {"code", *code},
                      {"reason", *code == 410 ? "Expired" : ""},
                      {"message", "try again later"}}
                     .dump();
      return out;
    }
    during_watch(watches_++);
    clock_->Step(std::chrono::seconds(std::stoi(param("timeoutSeconds"))));
    const int from = std::stoi(param("resourceVersion"));
    if (from < floor_) {
      json gone = {{"kind", "Status"},    {"apiVersion", "v1"},
                   {"status", "Failure"}, {"code", 410},
                   {"reason", "Expired"}, {"message", "too old resource version"}};
      out.body = json{{"type", "ERROR"}, {"object", gone}}.dump() + "\n";
      return out;
    }
    for (const auto& c : changes_) {
      if (c.rv > from) out.body += json{{"type", c.type}, {"object", c.object}}.dump() + "\n";
    }
    json mark = {{"kind", "ConfigMap"},
                 {"apiVersion", "v1"},
                 {"metadata", {{"resourceVersion", std::to_string(rv_)}}}};
    out.body += json{{"type", "BOOKMARK"}, {"object", mark}}.dump() + "\n";
    return out;
  }

 private:
  struct Change {
    int rv;
    std::string type;
    json object;
  };

  rest::HTTPResponse list(size_t limit, const std::string& from) {
    json items = json::array();
    size_t start = from.empty() ? 0 : std::stoul(from);
    size_t i = 0;
    std::string next;
    for (const auto& [name, obj] : objects_) {
      if (i >= start && i < start + limit) {
        json item = obj;
        item.erase("kind");
        item.erase("apiVersion");
        items.push_back(item);
      }
      ++i;
    }
    if (start + limit < objects_.size()) next = std::to_string(start + limit);
    rest::HTTPResponse out;
    out.status_code = 200;
    out.body = json{
        {"kind", "ConfigMapList"},
        {"apiVersion", "v1"},
        {"metadata", {{"resourceVersion", std::to_string(rv_)}, {"continue", next}}},
        {"items",
         items}}.dump();
    return out;
  }

  std::shared_ptr<FakeClock> clock_;
  std::map<std::string, json> objects_;
  std::vector<Change> changes_;
  int rv_ = 10;
  int floor_ = 0;
  int watches_ = 0;
};

struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeAPI api{clock};
  std::shared_ptr<rest::testing::FakeTransport> transport =
      std::make_shared<rest::testing::FakeTransport>(
          [this](const rest::HTTPRequest& r) { return api.Serve(r); });
  std::shared_ptr<rest::RESTClient> client =
      std::make_shared<rest::RESTClient>(*rest::URL::Parse("http://example.com:6443"), transport,
                                         rest::ContentConfig{}, "test", nullptr);

  Watcher Make(Options options) {
    return Watcher(client, {.group_version = {"", "v1"}, .resource = "configmaps", .ns = "demo"},
                   std::move(options), clock);
  }
};

// "MODIFIED a=2": the event and the object's data; a deletion names only the object.
std::string Describe(const Event& e) {
  std::string out = e.type + " " + api::GetName(e.object);
  const auto* v = api::NestedField(e.object, {"data", "v"});
  if (v != nullptr && e.type != kDeleted) out += "=" + v->get<std::string>();
  return out;
}

TEST(Watcher, HandsOnEveryChangeOnceInOrderAcrossCallsAndARelist) {
  Fixture f;
  f.api.Put("a", "1");
  f.api.Put("b", "1");
  f.api.during_watch = [&](int call) {
    switch (call) {
      case 0:
        f.api.Put("c", "1");
        f.api.Put("a", "2");
        break;
      case 1:
        f.api.Delete("b");
        break;
      case 2:
        f.api.Put("c", "2");
        break;
      case 3:  // missed changes: the watch learns of them only by listing again
        f.api.Put("a", "3");
        f.api.Put("d", "1");
        f.api.Put("d", "2");
        f.api.Compact();
        break;
      case 4:
        f.api.Delete("c");
        break;
    }
  };
  Watcher w = f.Make({.page_size = 2});
  std::vector<std::string> seen;
  auto st = w.Run([&](const Event& e) {
    EXPECT_EQ(api::GetKind(e.object), "ConfigMap");  // list items get the list's kind
    seen.push_back(Describe(e));
    return seen.back() != "DELETED c";
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED a=1", "ADDED b=1", "ADDED c=1", "MODIFIED a=2",
                                            "DELETED b", "MODIFIED c=2", "MODIFIED a=3",
                                            "ADDED d=2", "DELETED c"}));
  // Each call resumes from the last version seen (events, then the closing bookmark); the
  // forgotten version leads to a paged list and a watch from the list's version.
  EXPECT_EQ(f.api.calls, (std::vector<std::string>{
                             "list continue=", "watch rv=12 timeout=3", "watch rv=14 timeout=3",
                             "watch rv=15 timeout=3", "watch rv=16 timeout=3",
                             "list continue=", "list continue=2", "watch rv=19 timeout=3"}));
  EXPECT_EQ(w.ResourceVersion(), "20");
}

TEST(Watcher, RepeatsFailedCallsFromWhereItWasAndGivesUpAfterTooMany) {
  Fixture f;
  f.api.Put("a", "1");
  f.api.during_watch = [&](int call) {
    if (call == 0) f.api.Put("b", "1");
  };
  f.api.failures = {std::nullopt, 503, 429};
  Watcher w = f.Make({.max_failures = 4});
  std::vector<std::string> seen;
  auto st = w.Run([&](const Event& e) {
    seen.push_back(Describe(e));
    if (seen.size() == 2) f.api.failures = {500, std::nullopt, 503, std::nullopt};
    return true;
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is<api::TransportError>()) << st.error().Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED a=1", "ADDED b=1"}));
  EXPECT_EQ(f.api.calls,
            (std::vector<std::string>{
                "list continue=", "watch rv=11 timeout=3", "watch rv=11 timeout=3",
                "watch rv=11 timeout=3", "watch rv=11 timeout=3", "watch rv=12 timeout=3",
                "watch rv=12 timeout=3", "watch rv=12 timeout=3", "watch rv=12 timeout=3"}));
}

TEST(Watcher, ErrorsThatRepeatingCannotMendEndTheWatchAtOnce) {
  struct Case {
    int code;
    bool relist_on_expired;
  };
  for (const Case c : {Case{403, true}, Case{404, true}, Case{410, false}}) {
    Fixture f;
    f.api.failures = {c.code};
    Watcher w = f.Make({.resource_version = "11", .relist_on_expired = c.relist_on_expired});
    auto event = w.Next();
    ASSERT_FALSE(event) << c.code;
    EXPECT_EQ(api::CodeForError(event.error()), c.code);
    EXPECT_EQ(f.api.calls.size(), 1u) << c.code;
  }
}

TEST(Watcher, StartsFromAGivenVersionAndEndsAtItsTimeout) {
  Fixture f;
  f.api.Put("a", "1");
  f.api.during_watch = [&](int call) {
    if (call == 1) f.api.Put("a", "2");
  };
  Watcher w =
      f.Make({.resource_version = "11", .bookmarks = true, .timeout = std::chrono::seconds(7)});
  std::vector<std::string> seen;
  ASSERT_TRUE(w.Run([&](const Event& e) {
    seen.push_back(Describe(e) + "@" + api::GetResourceVersion(e.object));
    return true;
  }));
  EXPECT_TRUE(w.TimedOut());
  EXPECT_EQ(seen, (std::vector<std::string>{"BOOKMARK @11", "MODIFIED a=2@12", "BOOKMARK @12",
                                            "BOOKMARK @12"}));
  // No list, and the last call asks only for what is left of the watch's time.
  EXPECT_EQ(f.api.calls, (std::vector<std::string>{"watch rv=11 timeout=3", "watch rv=11 timeout=3",
                                                   "watch rv=12 timeout=1"}));
}

}  // namespace
}  // namespace kube::watch

/*
 * Checks the text that describing Kubernetes objects produces, often as exact strings, so column
 * spacing is part of what is tested. Objects are written as JSON literals or built by small
 * helpers, handed straight to the formatting functions, and the returned text is compared. The
 * describer tests take the longer path: a mapping selects a describer, which fetches the object
 * and its events through an in-memory reader that records the list queries. The current time is
 * passed in as a value or through a fake clock, so printed ages don't depend on when the tests
 * run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "kube/describe/core.h"
#include "kube/describe/describer.h"
#include "kube/describe/events.h"
#include "kube/describe/generic.h"
#include "kube/describe/pod.h"
#include "kube/describe/policy.h"
#include "kube/describe/quantity.h"
#include "kube/describe/workloads.h"
#include "kube/printers/format.h"

namespace kube::describe {
namespace {

using nlohmann::json;

// Times print in local time, as kubectl prints them; the goldens are in UTC.
class UTC : public ::testing::Environment {
 public:
  void SetUp() override {
    // The final 1 overwrites a TZ already set on the machine, and tzset makes the C library pick
    // the new value up. GoogleTest runs this once, before the first test.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// A namespace-scope initializer is what gets the environment registered before the tests start.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kUTC = ::testing::AddGlobalTestEnvironment(new UTC);

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 literals.
TimePoint At(const char* rfc3339) { return *printers::ParseTimestamp(rfc3339); }

// A suffix grows only while the number stays whole: 2000 becomes 2k, but 1500 stays as it is
// because 1.5k is not whole, and 1536Mi stays because it is 1.5Gi. Going the other way, 0.5 drops
// to 500m to avoid a fraction. The input's style is kept too: 1e3 stays in exponent form rather
// than turning into 1k.
TEST(QuantityTest, PrintsTheCanonicalForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto [in, out] : std::initializer_list<Case>{{"250m", "250m"},
                                                    {"0.5", "500m"},
                                                    {"1000m", "1"},
                                                    {"2000", "2k"},
                                                    {"1500", "1500"},
                                                    {"128Mi", "128Mi"},
                                                    {"1024Mi", "1Gi"},
                                                    {"1536Mi", "1536Mi"},
                                                    {"512", "512"},
                                                    {"1e3", "1e3"},
                                                    {"0", "0"}}) {
    auto q = Quantity::Parse(in);
    // ASSERT rather than EXPECT, because the next line dereferences q. The streamed input tells
    // which row of the table failed.
    ASSERT_TRUE(q) << in;
    EXPECT_EQ(q->String(), out) << in;
  }
  EXPECT_FALSE(Quantity::Parse("12 apples"));
}

// The adjusted suffix is worked out after the sum: 250m + 750m is 1000m, which prints as 1.
// Value() gives whole units rounded up, so 100m (0.1) counts as 1, while 1Ki is exactly 1024.
TEST(QuantityTest, SumsKeepTheFirstFormatAndRoundUp) {
  Quantity mem = *Quantity::Parse("128Mi");
  mem.Add(*Quantity::Parse("64Mi"));
  EXPECT_EQ(mem.String(), "192Mi");
  Quantity cpu = *Quantity::Parse("250m");
  cpu.Add(*Quantity::Parse("750m"));
  EXPECT_EQ(cpu.String(), "1");
  EXPECT_EQ(Quantity::Parse("100m")->Value(), 1);
  EXPECT_EQ(Quantity::Parse("1Ki")->Value(), 1024);
}

// Words are split at capitals and the first letter is raised, with acronyms kept whole: apiVersion
// and APIVersion both give "API Version". Names holding a digit or a dot, such as v1 and x.y, come
// back unchanged.
TEST(GenericTest, SmartLabels) {
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"creationTimestamp", "Creation Timestamp"},
           {"apiVersion", "API Version"},
           {"uid", "UID"},
           {"APIVersion", "API Version"},
           {"kind", "Kind"},
           {"v1", "v1"},
           {"x.y", "x.y"}}) {
    EXPECT_EQ(SmartLabelFor(in), out) << in;
  }
}

// Name, namespace, labels and annotations are printed at the top, so the Metadata block is left
// with the uid alone; managedFields is dropped altogether. Fields come out in alphabetical order,
// not input order, hence Parts before Ratio, Size and Tags.
TEST(GenericTest, PrintsEveryFieldButTheMetadataShownAbove) {
  json obj = json::parse(R"({
    "apiVersion": "shop.example.com/v1", "kind": "Widget",
    "metadata": {"name": "w", "namespace": "shop", "labels": {"a": "b"}, "uid": "u-1",
                 "managedFields": [{"manager": "x"}]},
    "spec": {"size": 3, "ratio": 0.5, "tags": ["red", "blue"], "parts": [{"name": "p"}]}})");
  EXPECT_EQ(DescribeGeneric(obj, std::vector<json>{}, TimePoint{}),
            "Name:         w\n"
            "Namespace:    shop\n"
            "Labels:       a=b\n"
            "Annotations:  <none>\n"
            "API Version:  shop.example.com/v1\n"
            "Kind:         Widget\n"
            "Metadata:\n"
            "  UID:  u-1\n"
            "Spec:\n"
            "  Parts:\n"
            "    Name:  p\n"
            "  Ratio:   0.5\n"
            "  Size:    3\n"
            "  Tags:\n"
            "    red\n"
            "    blue\n"
            "Events:  <none>\n");
}

TEST(LayoutTest, SecretsShowSizesAndEscapesAreNeutralised) {
  json secret = json::parse(
      R"({"metadata": {"name": "app-secret", "namespace": "shop", "labels": {"app": "api"}},
    "type": "Opaque", "data": {"password": "aHTvkIIuDd7ohSHxaE7hT2Ee"}})");
  // kubectl's own text for this object.
  EXPECT_EQ(DescribeSecret(secret),
            "Name:         app-secret\nNamespace:    shop\nLabels:       app=api\nAnnotations:  "
            "<none>\n\n"
            "Type:  Opaque\n\nData\n====\npassword:  18 bytes\n");

  // Service account tokens get no exception: 16 base64 characters are reported as 12 bytes, and
  // the decoded text must not appear in the output.
  json token = json::parse(R"({"metadata": {"name": "t", "namespace": "shop"},
    "type": "kubernetes.io/service-account-token", "data": {"token": "c2VjcmV0LXRva2Vu"}})");
  EXPECT_THAT(DescribeSecret(token), ::testing::HasSubstr("token:  12 bytes\n"));
  EXPECT_THAT(DescribeSecret(token), ::testing::Not(::testing::HasSubstr("secret-token")));

  // The JSON parser turns the escapes into a real ESC and a real carriage return, either of which
  // could alter the terminal when printed. ESC must come out as the two characters ^[ and the
  // carriage return as a backslash followed by r.
  json cm = json::parse(R"({"metadata": {"name": "c", "namespace": "shop",
    "annotations": {"note": "\u001b[31mred\rX"}}, "data": {"k": "v"}})");
  EXPECT_THAT(DescribeConfigMap(cm, std::nullopt, TimePoint{}),
              ::testing::HasSubstr("Annotations:  note: ^[[31mred\\rX\n"));
}

// A short value stays beside its key, while a long or multi-line one starts on the next line,
// indented two further. The 150-character value is cut to 138 plus "...". The newline ending
// "one\ntwo\n" adds no empty third line, and the last-applied-configuration annotation is skipped.
TEST(LayoutTest, AnnotationsLongOrMultiLineGoOnLinesOfTheirOwn) {
  TabbedText w;
  std::string long_value(150, 'x');
  PrintAnnotationsMultiline(w, "Annotations",
                            {{"a", "short"},
                             {"b", long_value},
                             {"c", "one\ntwo\n"},
                             {"kubectl.kubernetes.io/last-applied-configuration", "{}"}});
  EXPECT_EQ(w.String(), "Annotations:  a: short\n              b:\n                " +
                            std::string(138, 'x') +
                            "...\n              c:\n                one\n                two\n");
}

// The input is in reverse order to show the sorting by key: the toleration without a key comes
// first, then dedicated, then z. Equal is printed as key=value, while Exists is spelled out as
// op=Exists. Both calls write to the same TabbedText, so the Taints value lines up under the
// tolerations.
TEST(LayoutTest, TolerationsAndTaints) {
  TabbedText w;
  PrintTolerationsMultiline(w, "Tolerations", json::parse(R"([
    {"key": "z", "operator": "Exists", "effect": "NoExecute", "tolerationSeconds": 300},
    {"key": "dedicated", "operator": "Equal", "value": "shop", "effect": "NoSchedule"},
    {"operator": "Exists"}])"));
  PrintTaintsMultiline(w, "Taints", json::array());
  EXPECT_EQ(w.String(),
            "Tolerations:  op=Exists\n"
            "              dedicated=shop:NoSchedule\n"
            "              z:NoExecute op=Exists for 300s\n"
            "Taints:       <none>\n");
}

// Builds an event whose message has a leading space and a trailing newline, so that the expected
// table also proves the trimming. An empty component leaves source as an empty object, which makes
// the From column fall back to reportingComponent. The component must not be null, since its first
// character is read.
json Event(const char* reason, int count, const char* first, const char* last,
           const char* component = "kubelet") {
  return json{{"type", "Normal"},
              {"reason", reason},
              {"message", std::string(" ") + reason + " happened \n"},
              {"count", count},
              {"firstTimestamp", first},
              {"lastTimestamp", last},
              {"source", component[0] ? json{{"component", component}} : json::object()},
              {"reportingComponent", "controller-x"}};
}

// The events are passed in the opposite order to the one expected. With the clock at 00:10, Later
// was last seen at 00:09 and first at 00:00, giving "60s (x3 over 10m)"; Earlier has a count of 1
// and shows just its age, 5m. The long title written first must not widen the columns of the event
// table.
TEST(EventsTest, OldestLastSeenFirstWithRepeatsAndTheirOwnAlignment) {
  TabbedText w;
  w.Write(kLevel0, "A very long title:\tvalue\n");
  std::vector<json> events = {
      Event("Later", 3, "2026-01-01T00:00:00Z", "2026-01-01T00:09:00Z"),
      Event("Earlier", 1, "2026-01-01T00:05:00Z", "2026-01-01T00:05:00Z", "")};
  DescribeEvents(events, w, At("2026-01-01T00:10:00Z"));
  EXPECT_EQ(w.String(),
            "A very long title:  value\n"
            "Events:\n"
            "  Type    Reason   Age                From          Message\n"
            "  ----    ------   ----               ----          -------\n"
            "  Normal  Earlier  5m                 controller-x  Earlier happened\n"
            "  Normal  Later    60s (x3 over 10m)  kubelet       Later happened\n");
  TabbedText none;
  DescribeEvents(std::vector<json>{}, none, TimePoint{});
  EXPECT_EQ(none.String(), "Events:  <none>\n");
}

// The reference is given as kind, namespace, name, uid, but the selector lists its fields
// alphabetically, with name before namespace. Empty parts are left out rather than sent as empty
// matches.
TEST(EventsTest, SearchesByTheObjectsReference) {
  EXPECT_EQ(EventFieldSelector({"Deployment", "shop", "web", "u-1"}),
            "involvedObject.kind=Deployment,involvedObject.name=web,involvedObject.namespace=shop,"
            "involvedObject.uid=u-1");
  // Pods are searched without their kind, so events of a pod that was recreated under the same
  // name by another kind of reporter still show.
  EXPECT_EQ(EventFieldSelector({"", "shop", "api", ""}),
            "involvedObject.name=api,involvedObject.namespace=shop");
}

// The owner's name is the same for every pod built here, so the uid alone can tell two owners
// apart. json::array is needed to make the single braced owner reference a one-element array.
json Pod(const std::string& name, const std::string& phase, const std::string& owner_uid) {
  return json{{"metadata",
               {{"name", name},
                {"ownerReferences", json::array({{{"kind", "ReplicaSet"},
                                                  {"name", "x"},
                                                  {"uid", owner_uid},
                                                  {"controller", true}}})}}},
              {"status", {{"phase", phase}}}};
}

// Pod d is Running but has another owner, so running stays at 1. Pending is counted as waiting.
TEST(WorkloadsTest, CountsOnlyThePodsTheControllerOwns) {
  auto counts = CountPods({Pod("a", "Running", "u1"), Pod("b", "Pending", "u1"),
                           Pod("c", "Failed", "u1"), Pod("d", "Running", "other")},
                          "u1");
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ((std::array{counts.running, counts.waiting, counts.succeeded, counts.failed}),
            (std::array{1, 1, 0, 1}));
}

// The name doubles as uid and pod-template-hash, so each replica set's template labels differ from
// the deployment's by that hash. Status repeats the spec's replica count, which is why the
// expected text reads 2/2 or 0/0.
json ReplicaSet(const std::string& name, const std::string& image, int replicas,
                const char* created) {
  return json{
      {"metadata", {{"name", name}, {"uid", name}, {"creationTimestamp", created}}},
      {"spec",
       {{"replicas", replicas},
        {"template",
         {{"metadata", {{"labels", {{"app", "web"}, {"pod-template-hash", name}}}}},
          {"spec", {{"containers", json::array({{{"name", "nginx"}, {"image", image}}})}}}}}}},
      {"status", {{"replicas", replicas}}}};
}

// The new replica set is the one whose pod template equals the deployment's once the
// pod-template-hash label is disregarded: web-new, with the same nginx:1.27 image. The others are
// old, and are listed by creation time, so web-older precedes web-old although it was passed after
// it. Having 0 replicas does not hide it.
TEST(WorkloadsTest, AMidRolloutDeploymentShowsItsOldAndNewReplicaSets) {
  json d = json::parse(
      R"({"metadata": {"name": "web", "namespace": "shop", "creationTimestamp": "2026-01-01T00:00:00Z"},
    "spec": {"replicas": 3, "selector": {"matchLabels": {"app": "web"}},
             "strategy": {"type": "RollingUpdate", "rollingUpdate": {"maxUnavailable": "25%", "maxSurge": 1}},
             "template": {"metadata": {"labels": {"app": "web"}},
                          "spec": {"containers": [{"name": "nginx", "image": "nginx:1.27"}]}}},
    "status": {"replicas": 4, "updatedReplicas": 2, "availableReplicas": 3, "unavailableReplicas": 1}})");
  std::vector<json> old_rss, new_rss;
  SplitReplicaSets(d,
                   {ReplicaSet("web-new", "nginx:1.27", 2, "2026-01-01T00:05:00Z"),
                    ReplicaSet("web-old", "nginx:1.25", 2, "2026-01-01T00:00:00Z"),
                    ReplicaSet("web-older", "nginx:1.24", 0, "2025-12-01T00:00:00Z")},
                   old_rss, new_rss);
  std::string text = DescribeDeployment(d, old_rss, new_rss, std::nullopt, TimePoint{});
  // maxUnavailable is a percentage string and maxSurge a plain integer; both forms must print. The
  // spec has no minReadySeconds, which shows as 0.
  EXPECT_THAT(
      text,
      ::testing::HasSubstr(
          "Replicas:               3 desired | 2 updated | 4 total | 3 available | 1 unavailable\n"
          "StrategyType:           RollingUpdate\n"
          "MinReadySeconds:        0\n"
          "RollingUpdateStrategy:  25% max unavailable, 1 max surge\n"));
  EXPECT_THAT(
      text,
      ::testing::HasSubstr(
          "OldReplicaSets:    web-older (0/0 replicas created), web-old (2/2 replicas created)\n"
          "NewReplicaSet:     web-new (2/2 replicas created)\n"));
  // Events were passed as nullopt, meaning not requested, so even the heading is absent.
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Events:")));
}

// Capacity is deliberately twice allocatable, so a percentage taken from the wrong one would show.
// CPU requests are 500m + 300m = 800m, which is 40% of the allocatable 2 but would be 20% of the
// capacity of 4.
TEST(NodeTest, AllocatedResourcesAddUpThePodsRequestsAgainstAllocatable) {
  json node =
      json::parse(R"({"metadata": {"name": "n1", "labels": {"node-role.kubernetes.io/worker": ""}},
    "status": {"capacity": {"cpu": "4", "memory": "8Gi", "pods": "110"},
               "allocatable": {"cpu": "2", "memory": "4Gi", "pods": "110", "example.com/gpu": "1"}}})");
  auto pod = [](const char* name, json containers, json init = json::array()) {
    return json{{"metadata", {{"name", name}, {"namespace", "shop"}}},
                {"spec", {{"containers", containers}, {"initContainers", init}}}};
  };
  std::vector<json> pods = {
      pod("a",
          json::parse(
              R"([{"resources": {"requests": {"cpu": "500m", "memory": "1Gi"}, "limits": {"cpu": "1"}}}])")),
      // An init container asks for more than the regular ones: the larger of the two counts.
      pod("b", json::parse(R"([{"resources": {"requests": {"cpu": "100m"}}}])"),
          json::parse(R"([{"resources": {"requests": {"cpu": "300m"}}}])"))};
  // A lease that could not be read is reported inside the text, and the rest of the node is still
  // described.
  LeaseInfo lease{std::nullopt, "leases are not served"};
  std::string text = DescribeNode(node, pods, std::nullopt, lease, TimePoint{});
  EXPECT_THAT(text, ::testing::HasSubstr("Roles:              worker\n"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "Lease:              Failed to get lease: leases are not served\n"));
  // Pod b counts as max(100m, 300m) = 300m, or 15% of 2 CPUs; adding the init container to the
  // regular one would give 400m.
  EXPECT_THAT(text,
              ::testing::HasSubstr("  shop                        b       300m (15%)    0 (0%)"));
  // The only CPU limit is 1 of 2, hence 50%, and 1Gi of 4Gi is 25%. Ephemeral storage is missing
  // from allocatable and must still give 0% instead of dividing by zero. Extended resources such
  // as example.com/gpu have a row without percentages.
  EXPECT_THAT(text, ::testing::HasSubstr("  cpu                800m (40%)  1 (50%)\n"
                                         "  memory             1Gi (25%)   0 (0%)\n"
                                         "  ephemeral-storage  0 (0%)      0 (0%)\n"
                                         "  example.com/gpu    0           0\n"));
}

// No requests or limits gives BestEffort; a CPU request alone gives Burstable; limits equal to
// requests for both CPU and memory give Guaranteed. The last object has no spec, so its answer can
// come only from the status.
TEST(PodTest, QoSClassFromTheResourcesWhenTheStatusHasNone) {
  auto pod = [](json resources) {
    return json{
        {"spec", {{"containers", json::array({{{"name", "c"}, {"resources", resources}}})}}}};
  };
  EXPECT_EQ(PodQOS(pod(json::object())), "BestEffort");
  EXPECT_EQ(PodQOS(pod(json::parse(R"({"requests": {"cpu": "1"}})"))), "Burstable");
  EXPECT_EQ(PodQOS(pod(json::parse(R"({"requests": {"cpu": "1", "memory": "1Gi"},
                                       "limits": {"cpu": "1", "memory": "1Gi"}})"))),
            "Guaranteed");
  EXPECT_EQ(PodQOS(json{{"status", {{"qosClass", "Burstable"}}}}), "Burstable");
}

TEST(ServiceTest, EndpointsOfThePortListThreeReadyAddressesAndCountTheRest) {
  auto slice = [](json endpoints) {
    return json{{"ports", json::array({{{"name", "http"}, {"port", 8080}},
                                       {{"name", "admin"}, {"port", 9000}}})},
                {"endpoints", endpoints}};
  };
  json eps = json::array();
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) {
    eps.push_back({{"addresses", {ip}}});
  }
  eps.push_back({{"addresses", {"10.0.0.9"}}, {"conditions", {{"ready", false}}}});
  std::string http = "http";
  EXPECT_EQ(FormatEndpointSlices({slice(eps)}, &http),
            "10.0.0.1:8080,10.0.0.2:8080,10.0.0.3:8080 + 2 more...");
  std::string none = "nope";
  EXPECT_EQ(FormatEndpointSlices({slice(eps)}, &none), "");
  EXPECT_EQ(FormatEndpointSlices({}, &http), "<none>");
}

// A reader with canned objects that records what it was asked for.
class FakeReader : public Reader {
 public:
  std::map<std::string, json> objects;             // "resource/ns/name"
  std::map<std::string, std::vector<json>> lists;  // "resource/ns"
  // One entry per List call, in call order; Get calls are not recorded.
  std::vector<std::string> queries;

  Result<json> Get(const api::GroupVersionResource& gvr, std::string_view ns,
                   std::string_view name) override {
    auto it = objects.find(fmt::format("{}/{}/{}", gvr.resource, ns, name));
    // The message imitates the API server's not-found wording, and the describer tests check that
    // it reaches the caller unchanged.
    if (it == objects.end()) return Fail(fmt::format("{} \"{}\" not found", gvr.resource, name));
    return it->second;
  }
  Result<std::vector<json>> List(const api::GroupVersionResource& gvr, std::string_view ns,
                                 const ListQuery& q, int64_t chunk) override {
    // The format is resource/namespace?labels|fields|chunk. An empty label selector leaves nothing
    // between ? and the first bar, as in "events/shop?|involvedObject...". Selectors are only
    // recorded, not applied to the canned list.
    queries.push_back(
        fmt::format("{}/{}?{}|{}|{}", gvr.resource, ns, q.label_selector, q.field_selector, chunk));
    // Indexing the map gives an empty list for a key that was not set up, so listing succeeds with
    // no items where Get would fail.
    return lists[fmt::format("{}/{}", gvr.resource, ns)];
  }
};

TEST(DescriberTest, PodEventsAreSearchedByNameNamespaceAndUidWithTheChunkSize) {
  auto reader = std::make_shared<FakeReader>();
  reader->objects["pods/shop/api"] =
      json::parse(R"({"kind": "Pod", "metadata": {"name": "api", "namespace": "shop", "uid": "u-9"},
    "spec": {"containers": []}, "status": {"phase": "Running"}})");
  auto clock = std::make_shared<FakeClock>(At("2026-01-01T00:00:00Z"));
  meta::RESTMapping mapping{{"", "v1", "pods"}, {"", "v1", "Pod"}, meta::Scope::kNamespace};
  auto describer = DescriberFor(mapping, Env{reader, clock});
  ASSERT_TRUE(describer);
  // The settings ask for events, fetched with a chunk size of 7. The uid in the expected query
  // comes from the stored pod, so the object has to be read before its events are searched.
  auto text = (*describer)->Describe("shop", "api", DescriberSettings{true, 7});
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_THAT(
      reader->queries,
      ::testing::ElementsAre("events/shop?|involvedObject.name=api,involvedObject.namespace=shop,"
                             "involvedObject.uid=u-9|7"));
  EXPECT_THAT(*text, ::testing::EndsWith("Tolerations:     <none>\nEvents:          <none>\n"));

  // Clearing the record first means that the emptiness check covers only the second call, which
  // must not search for events at all when they are turned off.
  reader->queries.clear();
  auto quiet = (*describer)->Describe("shop", "api", DescriberSettings{false, 7});
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(reader->queries.empty());
  EXPECT_THAT(*quiet, ::testing::Not(::testing::HasSubstr("Events:")));

  // A failed read of the object itself is returned as an error, not turned into text.
  auto missing = (*describer)->Describe("shop", "gone", DescriberSettings{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "pods \"gone\" not found");
}

// Unlike the pod search, the generic one includes the kind in the event selector. ElementsAre with
// a single matcher also requires that exactly one list query was made.
TEST(DescriberTest, UnknownKindsAndCustomResourcesUseTheGenericDescriber) {
  auto reader = std::make_shared<FakeReader>();
  reader->objects["widgets/shop/w"] =
      json::parse(R"({"apiVersion": "shop.example.com/v1", "kind": "Widget",
    "metadata": {"name": "w", "namespace": "shop", "uid": "u-1"}})");
  meta::RESTMapping mapping{{"shop.example.com", "v1", "widgets"},
                            {"shop.example.com", "v1", "Widget"},
                            meta::Scope::kNamespace};
  auto describer = DescriberFor(mapping, Env{reader, std::make_shared<FakeClock>()});
  ASSERT_TRUE(describer);
  auto text = (*describer)->Describe("shop", "w", DescriberSettings{});
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::StartsWith("Name:         w\nNamespace:    shop\n"));
  EXPECT_THAT(reader->queries,
              ::testing::ElementsAre(::testing::HasSubstr("involvedObject.kind=Widget")));
}

TEST(NetworkPolicyTest, RulesListPortsThenPeersSeparatedByDashes) {
  auto policy = json::parse(R"({"metadata": {"name": "db-access", "namespace": "kinds",
      "creationTimestamp": "2026-12-15T10:15:30Z"},
    "spec": {"podSelector": {"matchLabels": {"role": "db"}}, "policyTypes": ["Ingress", "Egress"],
      "ingress": [
        {"from": [{"ipBlock": {"cidr": "172.17.0.0/16", "except": ["172.17.1.0/24"]}},
                  {"namespaceSelector": {"matchLabels": {"project": "p"}}},
                  {"namespaceSelector": {"matchLabels": {"team": "a"}},
                   "podSelector": {"matchExpressions": [
                     {"key": "tier", "operator": "In", "values": ["web", "api"]}]}}],
         "ports": [{"protocol": "TCP", "port": 6379}, {"port": 8000, "endPort": 9000}]},
        {}],
      "egress": [{"to": [{"ipBlock": {"cidr": "10.0.0.0/24"}}], "ports": [{"port": "dns", "protocol": "UDP"}]}]}})");
  // The port without a protocol defaults to TCP, and endPort turns it into a range. Each peer gets
  // a From of its own, while a namespace and pod selector in the same peer stay together because
  // both must match. The values of an In expression are sorted, so web, api prints as (api,web).
  // The empty rule {} allows any port from any source. Dashes appear between rules only, and an IP
  // block without exceptions still prints "Except: " with its trailing space.
  EXPECT_EQ(DescribeNetworkPolicy(policy),
            "Name:         db-access\n"
            "Namespace:    kinds\n"
            "Created on:   2026-12-15 10:15:30 +0000 UTC\n"
            "Labels:       <none>\n"
            "Annotations:  <none>\n"
            "Spec:\n"
            "  PodSelector:     role=db\n"
            "  Allowing ingress traffic:\n"
            "    To Port: 6379/TCP\n"
            "    To Port Range: 8000-9000/TCP\n"
            "    From:\n"
            "      IPBlock:\n"
            "        CIDR: 172.17.0.0/16\n"
            "        Except: 172.17.1.0/24\n"
            "    From:\n"
            "      NamespaceSelector: project=p\n"
            "    From:\n"
            "      NamespaceSelector: team=a\n"
            "      PodSelector: tier in (api,web)\n"
            "    ----------\n"
            "    To Port: <any> (traffic allowed to all ports)\n"
            "    From: <any> (traffic not restricted by source)\n"
            "  Allowing egress traffic:\n"
            "    To Port: dns/UDP\n"
            "    To:\n"
            "      IPBlock:\n"
            "        CIDR: 10.0.0.0/24\n"
            "        Except: \n"
            "  Policy Types: Ingress, Egress\n");

  // Only the policy types decide the directions; an empty selector selects every pod.
  auto open = json::parse(R"({"metadata": {"name": "p"},
      "spec": {"podSelector": {}, "policyTypes": ["Egress"], "ingress": [{}]}})");
  // The ingress rule is ignored because Ingress is not among the policy types. Egress is listed
  // but has no rules, which blocks all egress; that is the opposite of the empty rule {} above,
  // which allows everything.
  EXPECT_THAT(
      DescribeNetworkPolicy(open),
      ::testing::EndsWith("Spec:\n"
                          "  PodSelector:     <none> (Allowing the specific traffic to all "
                          "pods in this namespace)\n"
                          "  Not affecting ingress traffic\n"
                          "  Allowing egress traffic:\n"
                          "    <none> (Selected pods are isolated for egress connectivity)\n"
                          "  Policy Types: Egress\n"));
}

}  // namespace
}  // namespace kube::describe

/*
 * Drives DiscoveryRESTMapper against an in-memory discovery source, checking which resource, kind
 * and scope each typed argument resolves to. FakeDiscovery holds two snapshots and switches from
 * the stale to the fresh one when the mapper invalidates it, counting loads and invalidations so
 * the tests can see when the mapper went back for data. Cluster() builds the small base cluster
 * that the tests copy and extend before their first look-up, because the mapper loads discovery
 * then and keeps it. The tests cover ordinary look-ups and misses, short names shared between
 * groups, and the reload after a miss on stale data.
 */
#include "kube/meta/restmapper.h"

#include <gtest/gtest.h>

#include "kube/api/errors.h"

namespace kube::meta {
namespace {

using discovery::APIGroup;
using discovery::APIResource;
using discovery::APIResourceList;

// In-memory discovery: "stale" data until invalidated, then the "fresh" data.
class FakeDiscovery : public discovery::DiscoveryInterface {
 public:
  // A test that wants no reload fills both snapshots alike and sets is_fresh; one that wants a
  // reload makes them differ and leaves is_fresh false.
  discovery::GroupsAndResources stale, fresh;
  bool is_fresh = false;
  int invalidations = 0;
  // Counts full discovery fetches through ServerGroupsAndResources; the narrower calls leave it
  // alone.
  int loads = 0;

  const discovery::GroupsAndResources& Current() const { return is_fresh ? fresh : stale; }
  Result<discovery::APIGroupList> ServerGroups() override { return Current().groups; }
  Result<APIResourceList> ServerResourcesForGroupVersion(const std::string& gv) override {
    for (const auto& l : Current().resources) {
      if (l.group_version == gv) return l;
    }
    return Fail("not found");
  }
  Result<discovery::GroupsAndResources> ServerGroupsAndResources() override {
    ++loads;
    return Current();
  }
  Result<std::shared_ptr<const discovery::OpenAPIDocument>> OpenAPISchema() override {
    return Fail("none");
  }
  // The switch is one-way: nothing sets is_fresh back to false, so after the first invalidation
  // Fresh() stays true and a later miss has no cached data left to blame.
  void Invalidate() override {
    ++invalidations;
    is_fresh = true;
  }
  bool Fresh() const override { return is_fresh; }
};

// singular_name stays empty here, and Cluster() sets it for pods alone. The "deployment" argument
// therefore has to resolve without a singular name from discovery.
APIResource Res(std::string name, std::string kind, bool namespaced,
                std::vector<std::string> short_names = {},
                std::vector<std::string> categories = {}) {
  APIResource r;
  r.name = std::move(name);
  r.kind = std::move(kind);
  r.namespaced = namespaced;
  r.short_names = std::move(short_names);
  r.categories = std::move(categories);
  r.verbs = {"get", "list"};
  return r;
}

// The data holds two traps. The subresource pods/status shares the kind Pod, yet Pod must map to
// pods; and deployments is served in v1 and v1beta1, with v1 preferred, so an argument without a
// version must give v1.
discovery::GroupsAndResources Cluster() {
  discovery::GroupsAndResources d;
  d.groups.groups = {
      APIGroup{"", {{"v1", "v1"}}, {"v1", "v1"}},
      APIGroup{"apps", {{"apps/v1", "v1"}, {"apps/v1beta1", "v1beta1"}}, {"apps/v1", "v1"}},
  };
  auto pods = Res("pods", "Pod", true, {"po"}, {"all"});
  pods.singular_name = "pod";
  d.resources = {
      APIResourceList{"v1",
                      {pods, Res("pods/status", "Pod", true), Res("nodes", "Node", false, {"no"}),
                       Res("services", "Service", true, {"svc"}, {"all"})}},
      APIResourceList{"apps/v1", {Res("deployments", "Deployment", true, {"deploy"}, {"all"})}},
      APIResourceList{"apps/v1beta1",
                      {Res("deployments", "Deployment", true, {"deploy"}, {"all"})}},
  };
  return d;
}

TEST(RESTMapper, ResolvesWhatUsersType) {
  auto fake = std::make_shared<FakeDiscovery>();
  fake->stale = fake->fresh = Cluster();
  // Starting fresh keeps the misses further down from setting off a reload.
  fake->is_fresh = true;
  DiscoveryRESTMapper mapper(fake);
  struct Case {
    std::string arg;
    std::string gvr;
    bool namespaced;
  };
  // Upper-case plurals and kinds resolve too. A version in the argument beats the preferred one:
  // "deployments.apps" gives apps/v1, while "deployments.v1beta1.apps" gives apps/v1beta1.
  std::vector<Case> cases = {
      {"pods", "/v1, Resource=pods", true},
      {"po", "/v1, Resource=pods", true},
      {"pod", "/v1, Resource=pods", true},
      {"PODS", "/v1, Resource=pods", true},
      {"Pod", "/v1, Resource=pods", true},
      {"nodes", "/v1, Resource=nodes", false},
      {"deploy", "apps/v1, Resource=deployments", true},
      {"deployment", "apps/v1, Resource=deployments", true},
      {"deployments.apps", "apps/v1, Resource=deployments", true},
      {"deployments.v1beta1.apps", "apps/v1beta1, Resource=deployments", true},
      {"Deployment.apps", "apps/v1, Resource=deployments", true},
      {"Deployment.v1beta1.apps", "apps/v1beta1, Resource=deployments", true},
  };
  for (const auto& c : cases) {
    auto m = mapper.MappingFor(c.arg);
    ASSERT_TRUE(m) << c.arg << ": " << m.error().Message();
    EXPECT_EQ(m->resource.String(), c.gvr) << c.arg;
    EXPECT_EQ(m->Namespaced(), c.namespaced) << c.arg;
  }
  EXPECT_EQ(mapper.MappingFor("Deployment.apps")->gvk.String(), "apps/v1, Kind=Deployment");
  EXPECT_EQ(*mapper.ResourceSingularizer("pods"), "pod");
  EXPECT_EQ(fake->loads, 1);  // loaded once, on first use

  // The argument is tried as a resource and then as a kind before it fails. The error carries the
  // bare resource name, with the group left empty although the argument spelled one out.
  auto miss = mapper.MappingFor("foos.v1.example.com");
  ASSERT_FALSE(miss);
  auto* nm = miss.error().As<api::NoMatchError>();
  ASSERT_NE(nm, nullptr);
  EXPECT_EQ(nm->resource, "foos");
  EXPECT_TRUE(nm->group.empty());

  // Looking up by GVK reports the kind and its group/version instead, since the caller supplied
  // both exactly.
  auto kind_miss = mapper.MappingForGVK({"example.com", "v1", "Foo"});
  ASSERT_FALSE(kind_miss);
  EXPECT_EQ(kind_miss.error().Message(),
            "no matches for kind \"Foo\" in version \"example.com/v1\"");
  EXPECT_TRUE(mapper.MappingForGVK({"apps", "v1", "Deployment"}));

  // The first test is for a successful call, the second for a category that exists. Deployments is
  // in "all" under both of its versions but must be listed once, because the result holds
  // group-resources without versions.
  auto all = mapper.ExpandCategory("all");
  ASSERT_TRUE(all && *all);
  std::vector<std::string> names;
  for (const auto& gr : **all) names.push_back(gr.String());
  EXPECT_EQ(names, (std::vector<std::string>{"pods", "services", "deployments.apps"}));
  // An unknown category is a successful call holding nullopt, not an error, hence the single
  // dereference.
  EXPECT_FALSE(*mapper.ExpandCategory("none"));
}

// A short name that several groups declare means the first group's resource; each other
// resource (not each other version) is named in a warning, at every expansion.
TEST(RESTMapper, AmbiguousShortNamesWarn) {
  auto fake = std::make_shared<FakeDiscovery>();
  fake->stale = fake->fresh = Cluster();
  fake->is_fresh = true;
  auto& d = fake->fresh;
  // Inserted right after the core group, so the group order is core, events.k8s.io, apps,
  // autoscaling. That order makes core's events win for "ev"; the resource lists below are simply
  // appended.
  d.groups.groups.insert(
      d.groups.groups.begin() + 1,
      APIGroup{"events.k8s.io",
               {{"events.k8s.io/v1", "v1"}, {"events.k8s.io/v1beta1", "v1beta1"}},
               {"events.k8s.io/v1", "v1"}});
  d.groups.groups.push_back(
      APIGroup{"autoscaling", {{"autoscaling/v2", "v2"}}, {"autoscaling/v2", "v2"}});
  d.resources[0].resources.push_back(Res("events", "Event", true, {"ev"}));
  d.resources.push_back(
      APIResourceList{"events.k8s.io/v1", {Res("events", "Event", true, {"ev"})}});
  d.resources.push_back(
      APIResourceList{"events.k8s.io/v1beta1", {Res("events", "Event", true, {"ev"})}});
  d.resources.push_back(
      APIResourceList{"autoscaling/v2",
                      {Res("horizontalpodautoscalers", "HorizontalPodAutoscaler", true, {"hpa"})}});
  // Declared before the mapper because the callback holds a reference to it and must not outlive
  // it.
  std::vector<std::string> warnings;
  DiscoveryRESTMapper mapper(fake, [&](std::string_view w) { warnings.emplace_back(w); });

  // events.k8s.io serves events in two versions, yet one warning is expected, as the message names
  // the resource without a version.
  const std::string ambiguous =
      "short name \"ev\" could also match lower priority resource events.events.k8s.io";
  struct Case {
    std::string arg;
    std::string gvr;  // empty: no match
    std::vector<std::string> warnings;
  };
  // "ev.v1." ends in a dot, meaning version v1 of the core group, and still warns about the other
  // group. Naming events.k8s.io leaves one candidate, and the full name "events" is no short name,
  // so neither warns. "hpa.autoscal" shows that the beginning of a group name is enough to find
  // autoscaling.
  std::vector<Case> cases = {
      {"ev", "/v1, Resource=events", {ambiguous}},
      {"ev.v1.", "/v1, Resource=events", {ambiguous}},
      {"ev.events.k8s.io", "events.k8s.io/v1, Resource=events", {}},
      {"events", "/v1, Resource=events", {}},
      {"EV", "", {}},  // short names are compared as typed
      {"PO", "", {}},
      {"hpa.autoscal", "autoscaling/v2, Resource=horizontalpodautoscalers", {}},
  };
  for (const auto& c : cases) {
    // All cases share one mapper, so clearing here lets the second "ev" case prove that the
    // warning is repeated and not given just once.
    warnings.clear();
    auto m = mapper.MappingFor(c.arg);
    if (c.gvr.empty()) {
      EXPECT_FALSE(m) << c.arg;
    } else {
      ASSERT_TRUE(m) << c.arg << ": " << m.error().Message();
      EXPECT_EQ(m->resource.String(), c.gvr) << c.arg;
    }
    EXPECT_EQ(warnings, c.warnings) << c.arg;
  }
}

TEST(RESTMapper, ReloadsStaleDiscoveryOnAMiss) {
  auto fake = std::make_shared<FakeDiscovery>();
  fake->stale = Cluster();
  fake->fresh = Cluster();
  // The new type goes into both the group list and the resource lists of the fresh snapshot only,
  // so it can't be found until the mapper invalidates.
  fake->fresh.groups.groups.push_back(
      APIGroup{"example.com", {{"example.com/v1", "v1"}}, {"example.com/v1", "v1"}});
  fake->fresh.resources.push_back(
      APIResourceList{"example.com/v1", {Res("widgets", "Widget", true, {"wd"})}});
  DiscoveryRESTMapper mapper(fake);

  ASSERT_TRUE(mapper.MappingFor("pods"));
  EXPECT_EQ(fake->invalidations, 0);  // hits never reload
  // "wd" misses in the stale snapshot, which triggers the one invalidation, and is then found in
  // the fresh one.
  auto widget = mapper.MappingFor("wd");
  ASSERT_TRUE(widget) << widget.error().Message();
  EXPECT_EQ(widget->resource.String(), "example.com/v1, Resource=widgets");
  EXPECT_EQ(fake->invalidations, 1);

  // Fresh data that still misses is a miss: no second reload.
  EXPECT_FALSE(mapper.MappingFor("gadgets"));
  EXPECT_EQ(fake->invalidations, 1);
}

}  // namespace
}  // namespace kube::meta

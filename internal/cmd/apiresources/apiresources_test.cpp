#include "internal/cmd/apiresources/apiresources.h"

#include <gtest/gtest.h>

#include "kube/cmdutil/check_err.h"

namespace tavor::cmd::apiresources {
namespace {

using kube::discovery::APIResource;
using kube::discovery::APIResourceList;

// Discovery that answers from memory and remembers whether it was told to forget its cache.
class FakeDiscovery : public kube::discovery::DiscoveryInterface {
 public:
  std::vector<APIResourceList> lists;
  std::optional<kube::Error> partial_error;
  bool invalidated = false;

  kube::Result<kube::discovery::APIGroupList> ServerGroups() override {
    return kube::discovery::APIGroupList{};
  }
  kube::Result<APIResourceList> ServerResourcesForGroupVersion(const std::string&) override {
    return kube::Fail("not used");
  }
  kube::Result<kube::discovery::GroupsAndResources> ServerPreferredResources() override {
    kube::discovery::GroupsAndResources r;
    r.resources = lists;
    r.error = partial_error;
    return r;
  }
  kube::Result<std::shared_ptr<const kube::discovery::OpenAPIDocument>> OpenAPISchema() override {
    return kube::Fail("not used");
  }
  void Invalidate() override { invalidated = true; }
};

// A factory that only hands out discovery; everything else is a programming error here.
class FakeFactory : public kube::cmdutil::Factory {
 public:
  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  std::optional<kube::Error> discovery_error;

  kube::Result<kube::rest::Config> ToRESTConfig() override { return kube::Fail("unused"); }
  kube::Result<std::shared_ptr<kube::discovery::DiscoveryInterface>> ToDiscoveryClient() override {
    if (discovery_error) return kube::Fail(*discovery_error);
    return discovery;
  }
  kube::Result<std::shared_ptr<kube::meta::RESTMapper>> ToRESTMapper() override {
    return kube::Fail("unused");
  }
  std::shared_ptr<kube::cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override {
    return nullptr;
  }
  kube::Result<std::shared_ptr<kube::rest::RESTClient>> RESTClient() override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<kube::rest::DynamicClient>> DynamicClient() override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<kube::rest::RESTClient>> RESTClientForMapping(
      const kube::meta::RESTMapping&) override {
    return kube::Fail("unused");
  }
  kube::Result<kube::rest::ResourceClient> ClientForMapping(
      const kube::meta::RESTMapping&) override {
    return kube::Fail("unused");
  }
  kube::Result<std::shared_ptr<const kube::discovery::OpenAPIDocument>> OpenAPISchema() override {
    return kube::Fail("unused");
  }
  std::shared_ptr<kube::resource::Builder> NewBuilder() override { return nullptr; }
};

APIResource Res(std::string name, std::string kind, bool namespaced, std::vector<std::string> verbs,
                std::vector<std::string> short_names = {}) {
  APIResource r;
  r.name = std::move(name);
  r.kind = std::move(kind);
  r.namespaced = namespaced;
  r.verbs = std::move(verbs);
  r.short_names = std::move(short_names);
  return r;
}

const std::vector<std::string> kAll = {"create", "delete", "get",  "list",
                                       "patch",  "update", "watch"};

// A small cluster: the groups come in an order that is not the printed one, and a resource
// without verbs (a virtual one such as bindings' subresources) must never show.
std::vector<APIResourceList> Cluster() {
  return {
      {"apps/v1",
       {Res("statefulsets", "StatefulSet", true, kAll, {"sts"}),
        Res("deployments", "Deployment", true, kAll, {"deploy"})}},
      {"v1",
       {Res("pods", "Pod", true, kAll, {"po"}),
        Res("namespaces", "Namespace", false, {"get", "list"}, {"ns"}),
        Res("bindings", "Binding", true, {"create"}),
        Res("tokenreviews", "TokenReview", false, {})}},
      {"batch/v1", {Res("jobs", "Job", true, {"get", "list"})}},
      {"not/a/version", {Res("ghosts", "Ghost", true, kAll)}},
      {"policy/v1", {}},
  };
}

struct Run {
  std::string out;
  std::string err;
  int code = 0;
  bool invalidated = false;
};

Run RunWith(const std::vector<std::string>& args, FakeFactory& f) {
  kube::TestIOStreams t;
  Run r;
  kube::cmdutil::BehaviorOnFatal([&](const std::string& message, int code) {
    r.err += message + "\n";
    r.code = code;
  });
  auto cmd =
      NewCmdAPIResources(std::shared_ptr<kube::cmdutil::Factory>(&f, [](auto*) {}), t.streams);
  cmd->SetArgs(args);
  auto st = cmd->Execute();
  kube::cmdutil::DefaultBehaviorOnFatal();
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  r.out = t.out.str();
  r.err = t.err.str() + r.err;
  r.invalidated = f.discovery->invalidated;
  return r;
}

TEST(APIResourcesTest, FiltersSortsAndPrints) {
  const std::string header = "NAME           SHORTNAMES   APIVERSION   NAMESPACED   KIND\n";
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
      {"core group first, then by group and name",
       {},
       header + "bindings                    v1           true         Binding\n"
                "namespaces     ns           v1           false        Namespace\n"
                "pods           po           v1           true         Pod\n"
                "deployments    deploy       apps/v1      true         Deployment\n"
                "statefulsets   sts          apps/v1      true         StatefulSet\n"
                "jobs                        batch/v1     true         Job\n"},
      {"names carry their group",
       {"-o", "name"},
       "bindings\nnamespaces\npods\ndeployments.apps\nstatefulsets.apps\njobs.batch\n"},
      {"cluster-scoped only",
       {"--namespaced=false"},
       "NAME         SHORTNAMES   APIVERSION   NAMESPACED   KIND\n"
       "namespaces   ns           v1           false        Namespace\n"},
      {"an empty group given means the core group",
       {"--api-group=", "--no-headers"},
       "bindings           v1    true    Binding\n"
       "namespaces   ns    v1    false   Namespace\n"
       "pods         po    v1    true    Pod\n"},
      {"every listed verb is required",
       {"--verbs=list,watch", "--no-headers", "-o", "name"},
       "pods\ndeployments.apps\nstatefulsets.apps\n"},
      {"unknown formats print only the header",
       {"-o", "json"},
       "NAME   SHORTNAMES   APIVERSION   NAMESPACED   KIND\n"},
      {"by kind, ties by name",
       {"--sort-by=kind", "-o", "name"},
       "bindings\ndeployments.apps\njobs.batch\nnamespaces\npods\nstatefulsets.apps\n"},
      {"by name",
       {"--sort-by=name", "-o", "name", "--api-group=apps"},
       "deployments.apps\nstatefulsets.apps\n"},
      {"wide adds the verbs",
       {"-o", "wide", "--api-group=batch"},
       "NAME   SHORTNAMES   APIVERSION   NAMESPACED   KIND   VERBS\n"
       "jobs                batch/v1     true         Job    [get list]\n"},
  };
  for (const auto& [name, args, want] : cases) {
    FakeFactory f;
    f.discovery->lists = Cluster();
    auto r = RunWith(args, f);
    EXPECT_EQ(r.out, want) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.code, 0) << name;
    EXPECT_TRUE(r.invalidated) << name;
  }
}

TEST(APIResourcesTest, CachedKeepsDiscoveryCache) {
  FakeFactory f;
  f.discovery->lists = Cluster();
  EXPECT_FALSE(RunWith({"--cached", "-o", "name"}, f).invalidated);
}

TEST(APIResourcesTest, PartialDiscoveryPrintsWhatWasFoundThenFails) {
  FakeFactory f;
  f.discovery->lists = {{"v1", {Res("pods", "Pod", true, kAll, {"po"})}}};
  f.discovery->partial_error = kube::Error::New(
      "unable to retrieve the complete list of server APIs: metrics.k8s.io/v1beta1: the server is "
      "currently unable "
      "to handle the request");
  auto r = RunWith({"-o", "name"}, f);
  EXPECT_EQ(r.out, "pods\n");
  EXPECT_EQ(r.err,
            "error: unable to retrieve the complete list of server APIs: metrics.k8s.io/v1beta1: "
            "the server is "
            "currently unable to handle the request\n");
  EXPECT_EQ(r.code, 1);
}

TEST(APIResourcesTest, DiscoveryClientFailureEndsBeforeOutput) {
  FakeFactory f;
  f.discovery_error = kube::Error::New("region not found");
  auto r = RunWith({}, f);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: region not found\n");
  EXPECT_EQ(r.code, 1);
}

}  // namespace
}  // namespace tavor::cmd::apiresources

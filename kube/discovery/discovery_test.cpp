/*
 * Tests discovery against fake transports that answer from canned JSON and record the requests
 * they receive. Request counts are the main evidence: they show whether an answer came from disk,
 * from an aggregated document or from the server. The remaining tests cover file modes and
 * temporary files in the cache directory, revalidation by ETag, and lookups in a small OpenAPI
 * document. Tests that touch the disk share the TempDir fixture, which gives each its own path.
 */
#include "kube/discovery/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kube/discovery/cached_discovery.h"
#include "kube/discovery/fs_util.h"
#include "kube/discovery/http_cache.h"
#include "kube/discovery/openapi.h"
#include "kube/rest/fake_transport_test.h"

namespace kube::discovery {
namespace {

namespace fs = std::filesystem;
using rest::testing::FakeTransport;

// A small server: core v1 with pods, apps with v1 (preferred) and v1beta1.
Result<rest::HTTPResponse> PlainServer(const rest::HTTPRequest& req) {
  // Replies in the plain formats whatever the Accept header says, so each group version costs a
  // request of its own.
  rest::HTTPResponse r;
  r.status_code = 200;
  const auto& p = req.url.path;
  if (p == "/api") {
    r.body = R"({"kind":"APIVersions","versions":["v1"]})";
  } else if (p == "/apis") {
    r.body =
        R"({"kind":"APIGroupList","groups":[{"name":"apps","versions":[{"groupVersion":"apps/v1","version":"v1"},
      {"groupVersion":"apps/v1beta1","version":"v1beta1"}],"preferredVersion":{"groupVersion":"apps/v1","version":"v1"}}]})";
  } else if (p == "/api/v1") {
    r.body =
        R"({"kind":"APIResourceList","groupVersion":"v1","resources":[{"name":"pods","singularName":"pod",
      "namespaced":true,"kind":"Pod","verbs":["get","list"],"shortNames":["po"],"categories":["all"]}]})";
  } else if (p == "/apis/apps/v1") {
    r.body =
        R"({"kind":"APIResourceList","groupVersion":"apps/v1","resources":[{"name":"deployments",
      "singularName":"deployment","namespaced":true,"kind":"Deployment","verbs":["get"],"shortNames":["deploy"]}]})";
  } else if (p == "/apis/apps/v1beta1") {
    // One version fails on purpose, to show that the others are still returned.
    r.status_code = 500;
    r.body = "unavailable";
  } else {
    r.status_code = 404;
  }
  return r;
}

// Dereferences the result unchecked, which relies on this fixed configuration being accepted. The
// transport is shared, so several clients can add to one request count.
std::shared_ptr<rest::RESTClient> ClientOver(std::shared_ptr<rest::RoundTripper> rt) {
  rest::Config config;
  config.host = "https://k8s.example.com";
  config.transport = std::move(rt);
  return *rest::RESTClient::New(config);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and neighbouring tests apart. The directory
    // is only cleared here, not created: a test that needs it beforehand makes it, and elsewhere
    // the cache code has to.
    dir_ = fs::temp_directory_path() /
           ("kube-discovery-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using CachedDiscovery = TempDir;

TEST_F(CachedDiscovery, SecondRunWithinTTLMakesNoRequest) {
  auto fake = std::make_shared<FakeTransport>(PlainServer);
  auto first = std::make_shared<CachedDiscoveryClient>(
      std::make_shared<DiscoveryClient>(ClientOver(fake)), dir_);
  auto all = first->ServerGroupsAndResources();
  ASSERT_TRUE(all) << all.error().Message();
  // Two of the three group versions succeed: v1 and apps/v1.
  EXPECT_EQ(all->resources.size(), 2u);
  ASSERT_TRUE(all->error);  // apps/v1beta1 failed, the rest is still there
  EXPECT_EQ(
      all->error->Message(),
      "unable to retrieve the complete list of server APIs: apps/v1beta1: an error on the server "
      "(\"unavailable\") has prevented the request from succeeding");
  EXPECT_TRUE(fs::exists(dir_ / "servergroups.json"));
  EXPECT_TRUE(fs::exists(dir_ / "v1" / "serverresources.json"));
  EXPECT_TRUE(fs::exists(dir_ / "apps" / "v1" / "serverresources.json"));
  size_t first_requests = fake->requests.size();
  // The five are /api, /apis, /api/v1, /apis/apps/v1 and /apis/apps/v1beta1.
  EXPECT_EQ(first_requests, 5u);

  // A new process within the TTL: the preferred resources come from disk.
  auto second = std::make_shared<CachedDiscoveryClient>(
      std::make_shared<DiscoveryClient>(ClientOver(fake)), dir_);
  auto preferred = second->ServerPreferredResources();
  ASSERT_TRUE(preferred);
  // The failing apps/v1beta1 is not a preferred version, so it is never asked for here. Core comes
  // first, which puts the deployments at index 1.
  ASSERT_EQ(preferred->resources.size(), 2u);
  EXPECT_EQ(preferred->resources[1].resources[0].short_names, std::vector<std::string>{"deploy"});
  EXPECT_EQ(fake->requests.size(), first_requests);
  // The answers came from files that another client object wrote, so they do not count as fresh.
  EXPECT_FALSE(second->Fresh());

  // Invalidation goes back to the server.
  second->Invalidate();
  ASSERT_TRUE(second->ServerPreferredResources());
  // Four, not five, because only preferred versions are wanted: the two group documents, then v1
  // and apps/v1.
  EXPECT_EQ(fake->requests.size(), first_requests + 4);
  // Files written before the invalidation were passed over, so what was returned since then came
  // from the server.
  EXPECT_TRUE(second->Fresh());

  // Files older than the TTL are ignored.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(7);
  // Seven hours is past the default time-to-live of six, so the files count as expired without any
  // waiting.
  for (auto& entry : fs::recursive_directory_iterator(dir_)) fs::last_write_time(entry.path(), old);
  auto third = std::make_shared<CachedDiscoveryClient>(
      std::make_shared<DiscoveryClient>(ClientOver(fake)), dir_);
  ASSERT_TRUE(third->ServerGroups());
  // Two more requests than after the invalidation: reading the groups alone asks /api and /apis.
  EXPECT_EQ(fake->requests.size(), first_requests + 6);
}

TEST_F(CachedDiscovery, UnwritableDirectoryIsNotFatal) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "file") << "x"; }
  auto fake = std::make_shared<FakeTransport>(PlainServer);
  // The cache path runs through a regular file, so no directory can be created there. Unlike a
  // permission bit, this also stops a test run as root.
  CachedDiscoveryClient client(std::make_shared<DiscoveryClient>(ClientOver(fake)),
                               dir_ / "file" / "cache");
  auto preferred = client.ServerPreferredResources();
  ASSERT_TRUE(preferred) << preferred.error().Message();
  // Both preferred lists arrive although nothing could be stored.
  EXPECT_EQ(preferred->resources.size(), 2u);
}

TEST(Discovery, AggregatedDocumentsNeedTwoRequests) {
  auto fake = std::make_shared<FakeTransport>([](const rest::HTTPRequest& req)
                                                  -> Result<rest::HTTPResponse> {
    // Checked inside the handler, so it holds for each request the client sends.
    EXPECT_EQ(req.header.at("Accept")[0], kAggregatedDiscoveryAccept);
    rest::HTTPResponse r;
    r.status_code = 200;
    if (req.url.path == "/api") {
      r.body =
          R"({"kind":"APIGroupDiscoveryList","items":[{"metadata":{"name":""},"versions":[{"version":"v1",
        "resources":[{"resource":"pods","singularResource":"pod","scope":"Namespaced","responseKind":{"group":"","version":"v1","kind":"Pod"},
        "verbs":["get"],"shortNames":["po"],"subresources":[{"subresource":"status","responseKind":{"group":"","version":"v1","kind":"Pod"},"verbs":["get"]}]}]}]}]})";
    } else {
      r.body =
          R"({"kind":"APIGroupDiscoveryList","items":[{"metadata":{"name":"apps"},"versions":[{"version":"v1",
        "resources":[{"resource":"deployments","singularResource":"deployment","scope":"Namespaced","responseKind":{"group":"apps","version":"v1","kind":"Deployment"},
        "verbs":["get"],"subresources":[{"subresource":"scale","responseKind":{"group":"autoscaling","version":"v1","kind":"Scale"},"verbs":["get"]}]}]},
        {"version":"v1beta1","resources":[]}]}]})";
    }
    return r;
  });
  DiscoveryClient client(ClientOver(fake));
  auto all = client.ServerGroupsAndResources();
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_FALSE(all->error);
  // The resource lists came inside the two group documents, so no request per group version
  // follows.
  EXPECT_EQ(fake->requests.size(), 2u);
  ASSERT_EQ(all->groups.groups.size(), 2u);
  // The aggregated document names no preferred version; the first one listed, v1, is taken.
  EXPECT_EQ(all->groups.groups[1].preferred_version.group_version, "apps/v1");
  // v1, apps/v1 and apps/v1beta1: the last has no resources but still yields a list.
  ASSERT_EQ(all->resources.size(), 3u);
  const auto& deploy = all->resources[1].resources;
  // The resource and its subresource are separate entries, with the parent directly before its
  // scale.
  ASSERT_EQ(deploy.size(), 2u);
  EXPECT_EQ(deploy[1].name, "deployments/scale");
  EXPECT_EQ(deploy[1].group, "autoscaling");
  EXPECT_EQ(deploy[1].kind, "Scale");
  EXPECT_EQ(all->resources[0].resources[1].group, "");  // pods/status is of its own group
}

// Under umask 000 a cache that followed the umask would be world-writable, so anyone could
// plant discovery documents for this user's next command.
TEST_F(CachedDiscovery, CacheFilesArePrivateWhateverTheUmask) {
  // The mask belongs to the whole process, so the old value is put back before the first assertion
  // that could leave the test early. With a mask of 0, the modes seen below are exactly those the
  // cache code asked for.
  mode_t saved = ::umask(0);
  auto fake = std::make_shared<FakeTransport>(PlainServer);
  // Two missing levels below dir_, so the modes of intermediate directories are checked too.
  CachedDiscoveryClient client(std::make_shared<DiscoveryClient>(ClientOver(fake)),
                               dir_ / "discovery" / "host");
  auto preferred = client.ServerPreferredResources();
  rest::HTTPRequest req;
  req.url = *rest::URL::Parse("https://h/openapi/v2");
  // The response carries an ETag so that the HTTP cache has something to store; it covers the
  // second kind of cache file.
  auto etagged = std::make_shared<FakeTransport>([](const rest::HTTPRequest&) {
    rest::HTTPResponse r;
    r.status_code = 200;
    r.header["Etag"] = {"\"e1\""};
    return Result<rest::HTTPResponse>(r);
  });
  auto cached = CacheRoundTripper((dir_ / "http").string(), etagged).RoundTrip(req);
  ::umask(saved);
  ASSERT_TRUE(preferred && cached);

  int files = 0, dirs = 0;
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, so a
    // stray special bit would fail the comparison.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir_), 0750u);
  for (auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (entry.is_directory()) {
      ++dirs;
      EXPECT_EQ(mode(entry.path()), 0750u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode(entry.path()), 0660u) << entry.path();
      // A finished write must have renamed or removed its temporary file.
      EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "left behind";
    }
  }
  // Guards against a loop that passes because it found nothing. servergroups.json, two resource
  // lists and the stored HTTP response make four files.
  EXPECT_GE(files, 4);
  // discovery, discovery/host and, below it, v1, apps and apps/v1 already make five; the iterator
  // does not report dir_ itself.
  EXPECT_GE(dirs, 5);
}

// A temporary file at a name others can predict could be a planted symlink that redirects the
// write to any file of this user.
TEST_F(CachedDiscovery, WritesNeverFollowAPlantedTemporaryFile) {
  fs::create_directories(dir_);
  fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "precious"; }
  fs::path target = dir_ / "servergroups.json";
  // The link sits at the target's name plus the process id and ".tmp". A write that opened this
  // name would go through the link and overwrite the victim.
  fs::create_symlink(victim, target.string() + "." + std::to_string(::getpid()) + ".tmp");
  ASSERT_TRUE(WriteFileAtomic(target, "{}"));
  EXPECT_EQ(*ReadFile(victim), "precious");
  EXPECT_EQ(*ReadFile(target), "{}");
  // The target must be a regular file of its own: had the link been renamed into place, later
  // writes could still reach the victim.
  EXPECT_FALSE(fs::is_symlink(target));
}

using HTTPCache = TempDir;

TEST_F(HTTPCache, RevalidatesWithETag) {
  int calls = 0;
  auto fake = std::make_shared<FakeTransport>(
      [&](const rest::HTTPRequest& req) -> Result<rest::HTTPResponse> {
        ++calls;
        rest::HTTPResponse r;
        auto inm = req.header.find("If-None-Match");
        // Stands in for a server whose document has not changed: a matching tag gets a bare 304
        // without body.
        if (inm != req.header.end() && inm->second[0] == "\"e1\"") {
          r.status_code = 304;
          return r;
        }
        r.status_code = 200;
        r.header["Etag"] = {"\"e1\""};
        r.body = "{\"doc\":1}";
        return r;
      });
  CacheRoundTripper cache(dir_.string(), fake);
  rest::HTTPRequest req;
  req.url = *rest::URL::Parse("https://h/openapi/v2");
  auto first = cache.RoundTrip(req);
  auto second = cache.RoundTrip(req);
  ASSERT_TRUE(first && second);
  // The caller must not see the 304; the cache turns it back into the stored status and body.
  EXPECT_EQ(second->status_code, 200);
  EXPECT_EQ(second->body, "{\"doc\":1}");
  EXPECT_EQ(fake->requests[1].header.at("If-None-Match")[0], "\"e1\"");
  // Both round trips reach the server: the cache saves the transfer of the body, not the request.
  EXPECT_EQ(calls, 2);
}

TEST(OpenAPI, SchemasPatchMetaAndDryRun) {
  // The definitions refer to one another by $ref, so a field path crosses several of them.
  // Deployment is given a dryRun parameter and the strategic merge type, Foo has neither, and the
  // assertions below compare the two.
  auto doc = OpenAPIDocument::Parse(R"({
    "definitions":{
      "io.k8s.api.apps.v1.Deployment":{"properties":{"spec":{"$ref":"#/definitions/io.k8s.api.apps.v1.DeploymentSpec"}},
        "x-kubernetes-group-version-kind":[{"group":"apps","kind":"Deployment","version":"v1"}]},
      "io.k8s.api.apps.v1.DeploymentSpec":{"properties":{"template":{"$ref":"#/definitions/io.k8s.api.core.v1.PodTemplateSpec"}}},
      "io.k8s.api.core.v1.PodTemplateSpec":{"properties":{"spec":{"$ref":"#/definitions/io.k8s.api.core.v1.PodSpec"}}},
      "io.k8s.api.core.v1.PodSpec":{"properties":{"containers":{"type":"array","items":{"$ref":"#/definitions/io.k8s.api.core.v1.Container"},
        "x-kubernetes-patch-merge-key":"name","x-kubernetes-patch-strategy":"merge,retainKeys","x-kubernetes-list-type":"map",
        "x-kubernetes-list-map-keys":["name"]}}},
      "io.k8s.api.core.v1.Container":{"properties":{"ports":{"type":"array","x-kubernetes-patch-merge-key":"containerPort"}}},
      "com.example.v1.Foo":{"x-kubernetes-group-version-kind":[{"group":"example.com","kind":"Foo","version":"v1"}]}},
    "parameters":{"dryRun-x":{"in":"query","name":"dryRun","type":"string"}},
    "paths":{
      "/apis/apps/v1/namespaces/{namespace}/deployments/{name}":{"patch":{
        "consumes":["application/strategic-merge-patch+json"],"parameters":[{"$ref":"#/parameters/dryRun-x"}],
        "x-kubernetes-group-version-kind":{"group":"apps","kind":"Deployment","version":"v1"}}},
      "/apis/example.com/v1/foos/{name}":{"patch":{"consumes":["application/merge-patch+json"],"parameters":[],
        "x-kubernetes-group-version-kind":{"group":"example.com","kind":"Foo","version":"v1"}}}}})");
  ASSERT_TRUE(doc) << doc.error().Message();
  api::GroupVersionKind deploy{"apps", "v1", "Deployment"};
  api::GroupVersionKind foo{"example.com", "v1", "Foo"};
  EXPECT_EQ((*doc)->DefinitionNameFor(deploy), "io.k8s.api.apps.v1.Deployment");
  // The path goes from Deployment through DeploymentSpec and PodTemplateSpec to PodSpec, following
  // a reference at each step; the merge key is read from the containers field itself.
  auto containers = (*doc)->PatchMetaFor(deploy, {"spec", "template", "spec", "containers"});
  EXPECT_EQ(containers.merge_key, "name");
  // The strategy is written as "merge,retainKeys", so a single name has to be found within a
  // comma-separated list.
  EXPECT_TRUE(containers.HasStrategy("retainKeys"));
  EXPECT_EQ(containers.list_map_keys, std::vector<std::string>{"name"});
  EXPECT_EQ(
      (*doc)->PatchMetaFor(deploy, {"spec", "template", "spec", "containers", "ports"}).merge_key,
      "containerPort");
  // An unknown field gives a null pointer, as an unknown kind does in the last check.
  EXPECT_EQ((*doc)->FieldSchema(deploy, {"spec", "nope"}), nullptr);
  // The parameter is only a reference in the patch operation; its name, dryRun, is found under the
  // document's top-level parameters.
  EXPECT_TRUE((*doc)->SupportsDryRun(deploy));
  EXPECT_FALSE((*doc)->SupportsDryRun(foo));
  EXPECT_TRUE((*doc)->SupportsStrategicMerge(deploy));
  EXPECT_FALSE((*doc)->SupportsStrategicMerge(foo));
  EXPECT_EQ((*doc)->SchemaFor({"", "v1", "Missing"}), nullptr);
}

}  // namespace
}  // namespace kube::discovery

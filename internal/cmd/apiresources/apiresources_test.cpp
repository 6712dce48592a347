/*
 * Tests the `api-resources` command from its arguments to its printed text, using a fake server
 * whose discovery lists each test sets up. A table of cases covers filters, sort orders and
 * formats on one small cluster. The other tests cover caching, by counting discovery requests, and
 * two kinds of failure: one group that cannot be read, and a configuration error that stops the
 * run before any request.
 */
#include "internal/cmd/apiresources/apiresources.h"

#include <gtest/gtest.h>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::apiresources {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using kube::discovery::APIResource;

// Builds one discovery entry; the short names may be left out, which gives an empty SHORTNAMES
// cell.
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
void ServeCluster(TestFactory& tf) {
  auto& server = tf.Server();
  server.SetResources("apps/v1", {Res("statefulsets", "StatefulSet", true, kAll, {"sts"}),
                                  Res("deployments", "Deployment", true, kAll, {"deploy"})});
  // The verbs differ on purpose. Filtering by "list,watch" keeps pods but drops namespaces, which
  // lacks watch, and bindings, which has only create.
  server.SetResources("v1", {Res("pods", "Pod", true, kAll, {"po"}),
                             Res("namespaces", "Namespace", false, {"get", "list"}, {"ns"}),
                             Res("bindings", "Binding", true, {"create"}),
                             Res("tokenreviews", "TokenReview", false, {})});
  server.SetResources("batch/v1", {Res("jobs", "Job", true, {"get", "list"})});
  // A group version without resources has to pass through discovery without adding a row.
  server.SetResources("policy/v1", {});
}

RunResult APIResources(TestFactory& tf, const std::vector<std::string>& args) {
  return tf.RunCmd(NewCmdAPIResources(tf.Factory(), tf.Streams()), args);
}

// The discovery requests made so far.
size_t DiscoveryRequests(TestFactory& tf) {
  // Counts requests for the path "/apis" alone, not those for single groups. The tests compare
  // these counts between runs, so the exact number per run does not matter.
  size_t n = 0;
  for (const auto& r : tf.Server().Requests()) n += r.url.path == "/apis" ? 1 : 0;
  return n;
}

TEST(APIResourcesTest, FiltersSortsAndPrints) {
  // The spacing depends on the widest cell of each column. "statefulsets" has 12 characters and is
  // followed by 3 spaces, so the second column starts at offset 15; cases with shorter names need
  // a header of their own.
  const std::string header = "NAME           SHORTNAMES   APIVERSION   NAMESPACED   KIND\n";
  // Each case has a label, the arguments and the full expected output. For "-o json" the expected
  // text is the header alone, its columns only as wide as their titles since there are no rows,
  // and the run still counts as a success.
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
    // Every case gets its own factory and server, so no discovery result is carried from one case
    // into another.
    TestFactory tf;
    ServeCluster(tf);
    auto r = APIResources(tf, args);
    // The label is attached to each check, because the failing line number is the same for all
    // cases.
    EXPECT_EQ(r.out, want) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.code, 0) << name;
  }
}

TEST(APIResourcesTest, CachedKeepsWhatDiscoveryReadAndOtherwiseAsksAgain) {
  TestFactory tf;
  ServeCluster(tf);
  // Fills the cache for the next run; all three runs have to share one factory, as the cache would
  // not outlast it.
  ASSERT_EQ(APIResources(tf, {"-o", "name"}).code, 0);
  const size_t first = DiscoveryRequests(tf);
  // Guards the comparisons below: if the counter never matched a request, the equality check for
  // the cached run would pass without proving anything.
  EXPECT_GT(first, 0u);
  EXPECT_EQ(APIResources(tf, {"--cached", "-o", "name"}).out,
            "bindings\nnamespaces\npods\ndeployments.apps\nstatefulsets.apps\njobs.batch\n");
  // The cached run printed the full list without a further "/apis" request.
  EXPECT_EQ(DiscoveryRequests(tf), first);
  ASSERT_EQ(APIResources(tf, {"-o", "name"}).code, 0);
  // Without --cached the client is invalidated first, so the count must rise even though the cache
  // was filled.
  EXPECT_GT(DiscoveryRequests(tf), first);
}

TEST(APIResourcesTest, PartialDiscoveryPrintsWhatWasFoundThenFails) {
  TestFactory tf;
  // The core group stays readable, so there is something to print alongside the failure.
  tf.Server().SetResources("v1", {Res("pods", "Pod", true, kAll, {"po"})});
  tf.Server().RemoveResources("apps/v1");
  tf.Server().RemoveResources("batch/v1");
  tf.Server().SetResources("metrics.k8s.io/v1beta1", {Res("pods", "PodMetrics", true, {"get"})});
  // The metrics group is still announced, but reading its resources answers 503. This makes
  // discovery partial instead of failing as a whole.
  tf.Server().On("GET", "/apis/metrics.k8s.io/v1beta1",
                 Reply::Status(503, "ServiceUnavailable",
                               "the server is currently unable to handle the request"));
  auto r = APIResources(tf, {"-o", "name"});
  // Only the core "pods" appears. The entry of the same name in the metrics group would have been
  // printed as "pods.metrics.k8s.io".
  EXPECT_EQ(r.out, "pods\n");
  EXPECT_EQ(r.err,
            "error: unable to retrieve the complete list of server APIs: metrics.k8s.io/v1beta1: "
            "the server is currently unable to handle the request\n");
  // The printed rows do not turn the run into a success: the discovery error still decides the
  // exit code.
  EXPECT_EQ(r.code, 1);
}

TEST(APIResourcesTest, ConfigurationFailureEndsBeforeOutput) {
  TestFactory tf;
  // Makes the client setup fail, the one step that returns before the header is written; hence the
  // empty output and the empty request log.
  tf.config_error = kube::Error::New("region not found");
  auto r = APIResources(tf, {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: region not found\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(tf.Server().Requests().empty());
}

}  // namespace
}  // namespace tavor::cmd::apiresources

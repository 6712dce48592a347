/*
 * Checks the command-testing kit end to end: a small command run with its streams, namespace and
 * exit status, then scripted and unscripted replies, the mapper, OpenAPI document and clock, and
 * which results the factory keeps. Each test builds its own TestFactory, so scripts and recorded
 * requests are shared by the runs within a test but not between tests.
 */
#include "kube/cmdtesting/test_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/cmdutil/check_err.h"
#include "kube/resource/builder.h"

namespace kube::cmdtesting {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// A small command in the shape of the real ones: echoes standard input, then prints the name of
// every object its arguments select, and fails through the fatal error handler.
std::unique_ptr<cli::Command> NewCmdShow(std::shared_ptr<cmdutil::Factory> f,
                                         kube::IOStreams streams) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show";
  // Captures copies of the factory pointer and the streams, since it runs after NewCmdShow has
  // returned.
  cmd->run = [f, streams](cli::Command&, const cli::Args& args) {
    std::string line;
    while (std::getline(streams.in, line)) streams.out << "stdin: " << line << "\n";
    // Asked for here and not when the command is built, because -n has been parsed only by now.
    auto ns = f->ToRawKubeConfigLoader()->Namespace();
    // The kit's exit hook returns, so the handler has to stop by itself after an error.
    if (cmdutil::CheckErr(ns)) return;
    auto r = f->NewBuilder()
                 ->Unstructured()
                 .NamespaceParam(ns->name)
                 .DefaultNamespace()
                 .ResourceTypeOrNameArgs(true, args)
                 .Latest()
                 .Flatten()
                 .Do();
    // Prints the resource name from the mapping, not the argument, so "deploy" comes out as
    // "deployments/web".
    auto st = r.Visit([&](resource::Info& info) -> Status {
      streams.out << info.mapping.resource.resource << "/" << info.name << "\n";
      return {};
    });
    if (cmdutil::CheckErr(st)) return;
    // Never reached after an error in production; the kit drops it as well.
    cmdutil::CheckErr(Error::New("second error"));
  };
  return cmd;
}

json Deployment(const std::string& name) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", "demo"}}}};
}

TEST(TestFactoryTest, RunsACommandWithItsStreamsNamespaceAndExitStatus) {
  TestFactory tf;
  tf.root_name = "tool";
  tf.Server().On("GET", "/apis/apps/v1/namespaces/demo/deployments/web",
                 Reply::JSON(Deployment("web")));
  auto r = tf.RunCmd(NewCmdShow(tf.Factory(), tf.Streams()), {"deploy", "web", "-n", "demo"},
                     "one\ntwo\n");
  EXPECT_EQ(r.out, "stdin: one\nstdin: two\ndeployments/web\n");
  // The command ends even a successful pass with this fatal error, so a run that prints everything
  // still exits with 1.
  EXPECT_EQ(r.err, "error: second error\n");
  EXPECT_EQ(r.code, 1);

  // The first error ends the run; what the command would have done next is not seen.
  r = tf.RunCmd(NewCmdShow(tf.Factory(), tf.Streams()), {"pods", "gone"});
  // The first run's output is gone and standard input is empty by default; the lookup fails before
  // a name is printed.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error from server (NotFound): pods \"gone\" not found\n");
  EXPECT_EQ(r.code, 1);

  // Flag parsing fails before the handler is called, so this run sends no request for an object.
  r = tf.RunCmd(NewCmdShow(tf.Factory(), tf.Streams()), {"--nope"});
  EXPECT_EQ(r.err, "error: unknown flag: --nope\nSee 'tool show --help' for usage.\n");
  EXPECT_EQ(r.code, 1);

  // Three runs leave two calls. The second uses "default", which shows that "-n demo" did not
  // carry over from the first.
  EXPECT_THAT(tf.Server().Calls(), ElementsAre("GET /apis/apps/v1/namespaces/demo/deployments/web",
                                               "GET /api/v1/namespaces/default/pods/gone"));
}

TEST(TestFactoryTest, ScriptsPlayInOrderAndTheLastReplyRepeats) {
  TestFactory tf;
  const std::string path = "/api/v1/namespaces/default/pods";
  tf.Server()
      .On("GET", path, Reply::Status(500, "InternalError", "try again"))
      .On("GET", path,
          Reply::JSON({{"kind", "PodList"}, {"apiVersion", "v1"}, {"items", json::array()}}));
  auto client = *tf.Factory()->RESTClient();
  std::vector<int> codes;
  // Two replies serve three requests: the first gets 500, the second 200, and the third repeats
  // the 200.
  for (int i = 0; i < 3; ++i) {
    auto resp = client->Get().AbsPath(path).DoRaw();
    // A 500 is still an answer, so DoRaw returns it as a value with its status code.
    ASSERT_TRUE(resp) << resp.error().Message();
    codes.push_back(resp->status_code);
  }
  EXPECT_THAT(codes, ElementsAre(500, 200, 200));

  // Scripts are kept by method and path, so the GET script above does not answer this POST.
  tf.Server().Handle("POST", path, [](const rest::HTTPRequest& req) {
    return Reply::JSON(json::parse(req.body), 201);
  });
  auto created = client->Post().AbsPath(path).Body(R"({"a":1})", "application/json").DoRaw();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status_code, 201);
  EXPECT_EQ(created->body, R"({"a":1})");

  tf.Server().On("GET", "/api/v1/nodes", Reply::TransportError("connection reset by peer"));
  // A transport error leaves no response at all, so here the result itself is a failure, unlike
  // the 500 above.
  EXPECT_FALSE(client->Get().AbsPath("/api/v1/nodes").DoRaw());
}

TEST(TestFactoryTest, UnscriptedRequestsGetWhatAnEmptyServerAnswers) {
  TestFactory tf;
  auto client = *tf.Factory()->RESTClient();
  // path -> status, and a fragment of the body
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"/apis/apps/v1/namespaces/x/deployments", 200, R"("kind":"DeploymentList")"},
      {"/apis/apps/v1/namespaces/x/deployments/web", 404,
       R"("message":"deployments.apps \"web\" not found")"},
      {"/api/v1/namespaces/x", 404, R"("message":"namespaces \"x\" not found")"},
      {"/api/v1/widgets", 404, "the server could not find the requested resource"},
      {"/healthz", 404, "the server could not find the requested resource"},
  };
  // "/api/v1/namespaces/x" is a named object, so its 404 names it. "widgets" is in no resource
  // list and gets the general 404, as does a path outside the API.
  for (const auto& [path, code, fragment] : cases) {
    auto resp = client->Get().AbsPath(path).DoRaw();
    ASSERT_TRUE(resp) << path;
    EXPECT_EQ(resp->status_code, code) << path;
    EXPECT_NE(resp->body.find(fragment), std::string::npos) << path << ": " << resp->body;
  }
}

TEST(TestFactoryTest, HandsOutTheRealMapperOpenAPIAndAFakeClock) {
  TestFactory tf;
  auto mapper = *tf.Factory()->ToRESTMapper();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"po", "pods"}, {"deploy", "deployments"}, {"sts.apps", "statefulsets"}, {"cj", "cronjobs"}};
  // "sts.apps" joins a short name with its group; the other arguments are bare short names.
  for (const auto& [arg, resource] : cases) {
    auto mapping = mapper->MappingFor(arg);
    ASSERT_TRUE(mapping) << arg << ": " << mapping.error().Message();
    EXPECT_EQ(mapping->resource.resource, resource) << arg;
  }

  auto openapi = tf.Factory()->OpenAPISchema();
  ASSERT_TRUE(openapi) << openapi.error().Message();
  const api::GroupVersionKind deployment{"apps", "v1", "Deployment"};
  auto meta = (*openapi)->PatchMetaFor(deployment, {"spec", "template", "spec", "containers"});
  // With this key a strategic merge patch matches containers by name instead of replacing the
  // whole list.
  EXPECT_EQ(meta.merge_key, "name");
  EXPECT_TRUE((*openapi)->SupportsDryRun(deployment));
  EXPECT_TRUE((*openapi)->SupportsStrategicMerge(deployment));

  EXPECT_EQ(tf.Factory()->Clock()->Now(), kTestNow);
  // The factory's clock and tf.Clock() are one object, so this sleep moves the time seen below
  // from 03:04:05 to 03:04:35.
  tf.Factory()->Clock()->Sleep(std::chrono::seconds(30));
  EXPECT_EQ(tf.Clock().Now(), kTestNow + std::chrono::seconds(30));
}

TEST(TestFactoryTest, TheFactoryKeepsOneOfEachClientButNoFailure) {
  TestFactory tf;
  auto& f = *tf.Factory();
  // Set after the factory was built, the error still takes effect because the loader reads it on
  // each call.
  tf.config_error = Error::New("access key or access secret is empty");
  EXPECT_EQ(f.RESTClient().error().Message(), "access key or access secret is empty");
  EXPECT_EQ(f.ToRESTMapper().error().Message(), "access key or access secret is empty");

  // The same factory must now succeed, which it could not if it had kept the failed results.
  tf.config_error.reset();
  auto client = f.RESTClient();
  ASSERT_TRUE(client);
  // Compares pointers, so it asks for the same client object, not an equal one.
  EXPECT_EQ(*f.RESTClient(), *client);
  EXPECT_EQ(*f.ToDiscoveryClient(), *f.ToDiscoveryClient());
  auto mapper = *f.ToRESTMapper();
  EXPECT_EQ(*f.ToRESTMapper(), mapper);
  // Discovery is read once however many lookups follow.
  ASSERT_TRUE(mapper->MappingFor("pods"));
  ASSERT_TRUE(mapper->MappingFor("deployments"));
  size_t discovery = 0;
  // "/api" is requested when the server's groups are read, so its count tells how often that
  // happened.
  for (const auto& r : tf.Server().Requests()) discovery += r.url.path == "/api" ? 1 : 0;
  EXPECT_EQ(discovery, 1u);
}

}  // namespace
}  // namespace kube::cmdtesting

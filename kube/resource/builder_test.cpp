/*
 * Exercises the resource builder end to end against an in-memory API server, checking which
 * objects a visit yields and how failures read. Server answers each HTTP request by path; a
 * FakeTransport wraps it and records the requests, and Getter and Loader hand that transport to
 * the factory every test builds from. A test configures a builder, calls Do(), checks Err() for
 * problems found while building, and then visits, which is when objects are read or fetched.
 * Manifests for the file cases are written to a temporary directory that lives as long as one
 * test.
 */
#include "kube/resource/builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kube/api/status.h"
#include "kube/rest/fake_transport_test.h"
#include "kube/util/errors.h"

namespace kube::resource {
namespace {

namespace fs = std::filesystem;

// A server with pods (namespaced) and deployments in "demo", discovery included.
Result<rest::HTTPResponse> Server(const rest::HTTPRequest& req) {
  rest::HTTPResponse r;
  r.status_code = 200;
  const auto& p = req.url.path;
  std::string cont, fields;
  // Only these two query parameters pick a response. The pod branches below depend on them: a
  // plain list gets the first page, continue=c1 the second, and fieldSelector=foo=bar the
  // rejection. Other parameters, such as a page size, are ignored.
  for (const auto& [k, v] : req.url.query) {
    if (k == "continue") cont = v;
    if (k == "fieldSelector") fields = v;
  }
  if (p == "/api") {
    r.body = R"({"kind":"APIVersions","versions":["v1"]})";
  } else if (p == "/apis") {
    r.body =
        R"({"kind":"APIGroupList","groups":[{"name":"apps","versions":[{"groupVersion":"apps/v1","version":"v1"}],
      "preferredVersion":{"groupVersion":"apps/v1","version":"v1"}}]})";
  } else if (p == "/api/v1") {
    // Short names and categories drive argument expansion: "po" resolves to pods, and "all"
    // expands to pods and deployments because both carry that category. Namespaces carries no
    // category, so "all" leaves it out.
    r.body = R"({"kind":"APIResourceList","groupVersion":"v1","resources":[
      {"name":"pods","singularName":"pod","namespaced":true,"kind":"Pod","verbs":["get","list"],"shortNames":["po"],"categories":["all"]},
      {"name":"namespaces","singularName":"namespace","namespaced":false,"kind":"Namespace","verbs":["get"],"shortNames":["ns"]}]})";
  } else if (p == "/apis/apps/v1") {
    r.body = R"({"kind":"APIResourceList","groupVersion":"apps/v1","resources":[
      {"name":"deployments","singularName":"deployment","namespaced":true,"kind":"Deployment","verbs":["get","list"],"categories":["all"]}]})";
  } else if (p == "/api/v1/namespaces/demo/pods" && cont.empty() && fields.empty()) {
    // The token c1 in this page's metadata makes the client ask again with continue=c1, which the
    // next branch answers with pod b and no token. A complete listing therefore yields a and then
    // b, and a client that dropped the token would stop after a.
    r.body =
        R"({"kind":"PodList","apiVersion":"v1","metadata":{"continue":"c1"},"items":[{"metadata":{"name":"a","namespace":"demo"}}]})";
  } else if (p == "/api/v1/namespaces/demo/pods" && cont == "c1") {
    r.body =
        R"({"kind":"PodList","apiVersion":"v1","metadata":{},"items":[{"metadata":{"name":"b","namespace":"demo"}}]})";
  } else if (p == "/apis/apps/v1/namespaces/demo/deployments") {
    r.body =
        R"({"kind":"DeploymentList","apiVersion":"apps/v1","metadata":{},"items":[{"metadata":{"name":"web","namespace":"demo"}}]})";
  } else if (p == "/api/v1/namespaces/demo/pods" && fields == "foo=bar") {
    r.status_code = 400;
    r.body =
        R"({"kind":"Status","status":"Failure","reason":"BadRequest","message":"field label not supported: foo","code":400})";
  } else if (p == "/api/v1/namespaces/gone") {
    // The only 404 that names what is missing. A GET of a pod in "gone" falls through to the last
    // branch and gets the plain "not found", so a test can tell from the text whether the
    // namespace itself was looked up.
    r.status_code = 404;
    r.body =
        R"({"kind":"Status","status":"Failure","reason":"NotFound","message":"namespaces \"gone\" not found","code":404})";
  } else if (p == "/api/v1/namespaces/demo") {
    r.body = R"({"kind":"Namespace","apiVersion":"v1","metadata":{"name":"demo"}})";
  } else if (p == "/api/v1/namespaces/demo/pods/web") {
    // The resourceVersion appears in no other response, so seeing "7" in an object shows that it
    // was fetched by this GET.
    r.body =
        R"({"kind":"Pod","apiVersion":"v1","metadata":{"name":"web","namespace":"demo","resourceVersion":"7"}})";
  } else {
    // Any path not listed above ends here, including pods other than web, everything in namespace
    // "default" and deployments outside "demo". The body is a proper Status object so that the
    // client can turn it into a status error.
    r.status_code = 404;
    r.body =
        R"({"kind":"Status","status":"Failure","reason":"NotFound","message":"not found","code":404})";
  }
  return r;
}

// Supplies client configuration without reading a kubeconfig. The host is a placeholder: since the
// config carries the fake transport, requests go to Server and not to the network.
class Loader : public cmdutil::ClientConfigLoader {
 public:
  explicit Loader(std::shared_ptr<rest::testing::FakeTransport> fake) : fake_(std::move(fake)) {}
  Result<cmdutil::RawConfig> RawConfig() override { return cmdutil::RawConfig{}; }
  Result<rest::Config> ClientConfig() override {
    rest::Config c;
    c.host = "k8s.example.com";
    c.transport = fake_;
    return c;
  }
  Result<cmdutil::NamespaceInfo> Namespace() override { return cmdutil::NamespaceInfo{"demo"}; }

 private:
  std::shared_ptr<rest::testing::FakeTransport> fake_;
};

// Gives the factory its configuration loader and its discovery client. Each loader it creates
// holds the same fake transport, so requests from separately created clients all end up in one
// recorded list that the tests can inspect.
class Getter : public cmdutil::RESTClientGetter {
 public:
  explicit Getter(std::shared_ptr<rest::testing::FakeTransport> fake) : fake_(std::move(fake)) {}
  std::shared_ptr<cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override {
    return std::make_shared<Loader>(fake_);
  }
  Result<std::shared_ptr<discovery::DiscoveryInterface>> DiscoveryClientFor(
      rest::Config config) override {
    auto client = KUBE_TRY(rest::RESTClient::New(config));
    return std::shared_ptr<discovery::DiscoveryInterface>(
        std::make_shared<discovery::DiscoveryClient>(client));
  }

 private:
  std::shared_ptr<rest::testing::FakeTransport> fake_;
};

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // googletest creates a new fixture object for each test, so the recorded request list starts
    // empty and no client state made through the factory carries over from one test to the next.
    fake_ = std::make_shared<rest::testing::FakeTransport>(Server);
    factory_ = cmdutil::NewFactory(std::make_shared<Getter>(fake_));
    // The process id and the test name together keep directories apart when tests run in parallel
    // processes. TearDown deletes the whole tree, so nothing outside the test's own files may be
    // placed here.
    dir_ = fs::temp_directory_path() /
           ("kube-builder-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    // Creating the parent first lets names such as "sub/d.yaml" work. The stream in the next
    // statement is a temporary, so it is flushed and closed before Write returns and a builder can
    // read the full text.
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }

  // Runs the visit and records each object as resource/namespace/name; an object without a
  // namespace gives two slashes in a row, as in "namespaces//n1". Without a status pointer the
  // visit must succeed, otherwise the outcome is handed to the caller. The list is returned even
  // after a failure, so tests can check what was visited alongside the errors.
  std::vector<std::string> Visit(const BuilderResult& r, Status* status = nullptr) {
    std::vector<std::string> seen;
    auto st = r.Visit([&](Info& info) -> Status {
      seen.push_back(info.mapping.resource.resource + "/" + info.ns + "/" + info.name);
      return {};
    });
    if (status)
      *status = st;
    else
      EXPECT_TRUE(st) << st.error().Message();
    return seen;
  }

  std::shared_ptr<rest::testing::FakeTransport> fake_;
  std::shared_ptr<cmdutil::Factory> factory_;
  fs::path dir_;
};

TEST_F(BuilderTest, ArgumentsSelectAndFetch) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> seen;
    bool single;
  };
  std::vector<Case> cases = {
      {{"po", "web"}, {"pods/demo/web"}, true},
      {{"pods/web"}, {"pods/demo/web"}, true},
      {{"pods,deployments.apps"}, {"pods/demo/a", "pods/demo/b", "deployments/demo/web"}, false},
      {{"all"}, {"pods/demo/a", "pods/demo/b", "deployments/demo/web"}, false},
  };
  for (const auto& c : cases) {
    // A chunk size of 1 goes with the two-page pod list: the expected a and b come from two
    // requests. The transform sets the Accept header on GET and LIST requests, which is checked
    // after the loop.
    auto r = factory_->NewBuilder()
                 ->NamespaceParam("demo")
                 .DefaultNamespace()
                 .ResourceTypeOrNameArgs(true, c.args)
                 .RequestChunksOf(1)
                 .Latest()
                 .Flatten()
                 .TransformRequests(
                     [](rest::Request& req) { req.SetHeader("Accept", rest::kTableAccept); })
                 .Do();
    ASSERT_TRUE(r.Err()) << r.Err().error().Message();
    EXPECT_EQ(Visit(r), c.seen) << c.args[0];
    EXPECT_EQ(r.IsSingleItemImplied(), c.single) << c.args[0];
  }
  // This must come before the next builder runs, because that one sets no transform and would add
  // requests without the Table header. The last request at this point belongs to the "all" case.
  EXPECT_EQ(fake_->requests.back().header.at("Accept")[0], rest::kTableAccept);
  auto obj = factory_->NewBuilder()
                 ->NamespaceParam("demo")
                 .ResourceTypeOrNameArgs(true, {"pod", "web"})
                 .Latest()
                 .Do()
                 .Object();
  ASSERT_TRUE(obj);
  EXPECT_EQ(api::GetResourceVersion(*obj), "7");
}

TEST_F(BuilderTest, RejectsInconsistentArguments) {
  // Each case builds a complete result and expects Err() to be set without any visit. Messages are
  // matched as substrings here, while the next test compares whole texts. The missing file is
  // caught at this stage too, because its path is checked before anything is read.
  struct Case {
    std::function<BuilderResult(Builder&)> build;
    std::string error;
  };
  std::vector<Case> cases = {
      {[](Builder& b) { return b.Do(); },
       "You must provide one or more resources by argument or filename."},
      {[](Builder& b) { return b.ResourceTypeOrNameArgs(false, {"pods"}).Do(); },
       "resource(s) were provided, but no name was specified"},
      {[](Builder& b) {
         return b.ResourceTypeOrNameArgs(true, {"pods", "pods/web"}).Do();
       },
       "there is no need to specify a resource type as a separate argument"},
      {[](Builder& b) { return b.ResourceTypeOrNameArgs(true, {"foos"}).Do(); },
       R"(the server doesn't have a resource type "foos")"},
      {[](Builder& b) {
         return b.AllNamespaces(true).ResourceTypeOrNameArgs(true, {"pods", "x"}).Do();
       },
       "a resource cannot be retrieved by name across all namespaces"},
      {[](Builder& b) {
         return b.LabelSelectorParam("a=b").ResourceTypeOrNameArgs(true, {"pods", "x"}).Do();
       },
       "name cannot be provided when a selector is specified"},
      {[&](Builder& b) {
         return b.FilenameParam(false, {{(dir_ / "missing.yaml").string()}, "", false})
             .ResourceTypeOrNameArgs(true, {"pods"})
             .Do();
       },
       "does not exist"},
  };
  for (const auto& c : cases) {
    auto b = factory_->NewBuilder();
    auto r = c.build(*b);
    auto err = r.Err();
    ASSERT_FALSE(err) << c.error;
    EXPECT_NE(err.error().Message().find(c.error), std::string::npos) << err.error().Message();
  }
}

// The argument checks fail with kubectl's texts, in kubectl's order.
TEST_F(BuilderTest, ArgumentErrorsReadAsKubectls) {
  // The extra settings in `more` are applied before the arguments, and the check waits until Do().
  // Splitting at commas explains two of the cases: "pods," gives the types "pods" and "", and the
  // empty one is reported as unknown. In "pods,deploy/a" the part before the slash is two types,
  // which the TYPE/NAME form does not accept.
  struct Case {
    std::vector<std::string> args;
    std::function<void(Builder&)> more;
    std::string error;
  };
  auto none = [](Builder&) {};
  std::vector<Case> cases = {
      {{"pod/a/b"}, none, "arguments in resource/name form may not have more than one slash"},
      {{"pod/"}, none, "arguments in resource/name form must have a single resource and name"},
      {{"/a"}, none, "arguments in resource/name form must have a single resource and name"},
      {{"pods,deploy/a"},
       none,
       "arguments in resource/name form must have a single resource and name"},
      {{"pods,"}, none, R"(the server doesn't have a resource type "")"},
      {{",pods"}, none, R"(the server doesn't have a resource type "")"},
      {{"pods", "pod/x"},
       none,
       "there is no need to specify a resource type as a separate argument when passing arguments "
       "in resource/name form (e.g. 'kube_resource_test get resource/<resource_name>' instead of "
       "'kube_resource_test get resource resource/<resource_name>'"},
      {{"pods", "x"},
       [](Builder& b) { b.FieldSelectorParam("metadata.name=x"); },
       "name cannot be provided when a selector is specified"},
      {{"pod/x"},
       [](Builder& b) { b.LabelSelectorParam("app=web"); },
       "selectors and the all flag cannot be used when passing resource/name arguments"},
      {{"pods"},
       [](Builder& b) { b.Subresource("status"); },
       "subresource cannot be used when bulk resources are specified"},
  };
  for (const auto& c : cases) {
    auto b = factory_->NewBuilder();
    b->NamespaceParam("demo");
    c.more(*b);
    auto err = b->ResourceTypeOrNameArgs(true, c.args).Do().Err();
    ASSERT_FALSE(err) << c.args[0];
    EXPECT_EQ(err.error().Message(), c.error) << c.args[0];
  }
}

// Failures found while visiting: a missing namespace is named, a rejected list names the
// resource and the selectors and stays a status error.
TEST_F(BuilderTest, VisitErrorsReadAsKubectls) {
  struct Case {
    std::string ns;
    std::vector<std::string> args;
    std::string field_selector;
    std::string error;
  };
  std::vector<Case> cases = {
      {"gone", {"pods", "x"}, "", R"(namespaces "gone" not found)"},
      {"demo", {"pods", "x"}, "", "not found"},
      {"default", {"pods", "x"}, "", "not found"},
      {"demo",
       {"pods"},
       "foo=bar",
       R"(Unable to find "/v1, Resource=pods" that match label selector "", field selector "foo=bar": field label not supported: foo)"},
      {"gone", {"deployments"}, "", R"(Unable to list "apps/v1, Resource=deployments": not found)"},
  };
  for (const auto& c : cases) {
    auto r = factory_->NewBuilder()
                 ->NamespaceParam(c.ns)
                 .FieldSelectorParam(c.field_selector)
                 .ResourceTypeOrNameArgs(true, c.args)
                 .ContinueOnError()
                 .Latest()
                 .Do();
    Status st;
    Visit(r, &st);
    ASSERT_FALSE(st) << c.error;
    // A visit error may be an aggregate, so it is flattened before counting. The type check
    // matters as much as the text: a message with an added "Unable to list" prefix must still be a
    // StatusError, or callers that test for reasons such as not-found would miss it.
    auto errors = Flatten(st.error());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message(), c.error);
    EXPECT_TRUE(errors[0].Is<api::StatusError>()) << c.error;
  }
  // The path is compared whole, so the GET of pod x inside "default" does not count; only a lookup
  // of the namespace object would. All cases share one transport, so the check covers the entire
  // loop.
  bool asked_for_default = false;
  for (const auto& req : fake_->requests)
    asked_for_default |= req.url.path == "/api/v1/namespaces/default";
  EXPECT_FALSE(asked_for_default);
}

// What files name is filtered by the label selector, and cannot be fetched without a namespace.
TEST_F(BuilderTest, FilesWithSelectorsAndAllNamespaces) {
  Write("pods.yaml",
        "apiVersion: v1\nkind: Pod\nmetadata:\n  name: web\n  labels: {app: web}\n---\n"
        "apiVersion: v1\nkind: Pod\nmetadata:\n  name: other\n  labels: {app: x}\n");
  auto file = FilenameOptions{{(dir_ / "pods.yaml").string()}, "", false};
  auto selected = factory_->NewBuilder()
                      ->NamespaceParam("demo")
                      .FilenameParam(false, file)
                      .LabelSelectorParam("app=web")
                      .Do();
  // The namespace part is empty although NamespaceParam was given: without DefaultNamespace the
  // parameter is not filled into objects from files.
  EXPECT_EQ(Visit(selected), std::vector<std::string>{"pods//web"});

  auto bad =
      factory_->NewBuilder()->FilenameParam(false, file).LabelSelectorParam("app in (web").Do();
  ASSERT_FALSE(bad.Err());
  EXPECT_TRUE(bad.Err().error().Message().starts_with(
      R"(the provided selector "app in (web" is not valid: )"))
      << bad.Err().error().Message();

  auto all = factory_->NewBuilder()
                 ->NamespaceParam("demo")
                 .DefaultNamespace()
                 .AllNamespaces(true)
                 .FilenameParam(false, file)
                 .ContinueOnError()
                 .Latest()
                 .Do();
  Status st;
  Visit(all, &st);
  ASSERT_FALSE(st);
  auto errors = Flatten(st.error());
  // Both pods fail, since Latest needs a namespace to fetch from and AllNamespaces keeps
  // DefaultNamespace from supplying "demo". ContinueOnError is what lets the second pod be
  // reported after the first.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Message(), R"(no namespace set on resource /v1, Resource=pods "web")");
}

TEST_F(BuilderTest, FilesWithNamespacesListsAndErrors) {
  Write("a.yaml",
        "apiVersion: v1\nkind: Pod\nmetadata:\n  name: p1\n---\napiVersion: v1\nkind: "
        "Pod\nmetadata:\n  name: p2\n  namespace: other\n");
  Write(
      "b.json",
      R"({"apiVersion":"v1","kind":"List","items":[{"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"d1"}},
                    {"apiVersion":"v1","kind":"Namespace","metadata":{"name":"n1"}}]})");
  Write("c.yaml", "apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\n");
  Write("notes.txt", "not a manifest");
  Write("sub/d.yaml", "apiVersion: v1\nkind: Pod\nmetadata:\n  name: deep\n");

  // With enforcement on, p1 and d1 have no namespace and receive "demo", p2 names "other" and is
  // rejected, and n1 is cluster-scoped and stays without one. Flatten is what turns the List in
  // b.json into d1 and n1. The pod in sub is absent because recursion is off.
  auto r = factory_->NewBuilder()
               ->NamespaceParam("demo")
               .DefaultNamespace()
               .FilenameParam(true, {{dir_.string()}, "", false})
               .ContinueOnError()
               .Flatten()
               .Do();
  // Building succeeds even though two documents are bad, because the directory's manifests are
  // only decoded and mapped during the visit.
  ASSERT_TRUE(r.Err());
  Status st;
  auto seen = Visit(r, &st);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"pods/demo/p1", "deployments/demo/d1", "namespaces//n1"}));
  ASSERT_FALSE(st);
  std::string msg = st.error().Message();
  EXPECT_NE(
      msg.find(
          "the namespace from the provided object \"other\" does not match the namespace \"demo\". "
          "You must pass '--namespace=other' to perform this operation."),
      std::string::npos)
      << msg;
  EXPECT_NE(msg.find("resource mapping not found for name: \"w\" namespace: \"\" from \"" +
                     (dir_ / "c.yaml").string() +
                     "\": no matches for kind \"Widget\" in version \"example.com/v1\"\nensure "
                     "CRDs are installed first"),
            std::string::npos)
      << msg;

  // -R walks into sub-directories; a glob picks files directly.
  auto rec = factory_->NewBuilder()
                 ->NamespaceParam("demo")
                 .DefaultNamespace()
                 .FilenameParam(false, {{(dir_ / "sub").string()}, "", true})
                 .Do();
  EXPECT_EQ(Visit(rec), std::vector<std::string>{"pods/demo/deep"});
  auto glob = factory_->NewBuilder()
                  ->NamespaceParam("demo")
                  .FilenameParam(false, {{(dir_ / "a.*").string()}, "", false})
                  .Do();
  // Without DefaultNamespace an object keeps the namespace it was written with.
  EXPECT_EQ(Visit(glob), (std::vector<std::string>{"pods//p1", "pods/other/p2"}));
  // One file found by a glob implies one object, as one named directly does.
  EXPECT_TRUE(glob.IsSingleItemImplied());

  std::istringstream in("apiVersion: v1\nkind: Pod\nmetadata:\n  name: streamed\n");
  auto streamed =
      factory_->NewBuilder()->NamespaceParam("demo").DefaultNamespace().Stream(in, "STDIN").Do();
  EXPECT_EQ(Visit(streamed), std::vector<std::string>{"pods/demo/streamed"});
}

// A directory is walked as kubectl walks it: a link named like a manifest is read wherever it
// points, so one that points nowhere fails to open (after the files before it were visited),
// and sub-directories are walked only with -R.
TEST_F(BuilderTest, DirectoryWalksOpenEveryManifestLink) {
  auto pod = [](const std::string& name) {
    return "apiVersion: v1\nkind: Pod\nmetadata:\n  name: " + name + "\n";
  };
  Write("d/a.yaml", pod("a"));
  Write("d/c.yaml", pod("c"));
  Write("d/sub/e.yml", pod("e"));
  // Four links cover the choices of the walk: b.yaml and sub/d.json point nowhere but have
  // manifest extensions, so opening them fails; sub/f.yaml leads back to a.yaml, which is then
  // visited a second time; notes.txt also points nowhere but is skipped by its extension and
  // causes no error.
  fs::create_symlink(dir_ / "missing", dir_ / "d/b.yaml");
  fs::create_symlink(dir_ / "missing", dir_ / "d/sub/d.json");
  fs::create_symlink(dir_ / "d/a.yaml", dir_ / "d/sub/f.yaml");
  fs::create_symlink(dir_ / "missing", dir_ / "d/notes.txt");
  struct Case {
    bool recursive;
    std::vector<std::string> seen;
    std::vector<std::string> missing;
  } cases[] = {
      {false, {"pods/demo/a", "pods/demo/c"}, {"d/b.yaml"}},
      {true,
       {"pods/demo/a", "pods/demo/c", "pods/demo/e", "pods/demo/a"},
       {"d/b.yaml", "d/sub/d.json"}},
  };
  for (const auto& c : cases) {
    auto r = factory_->NewBuilder()
                 ->NamespaceParam("demo")
                 .DefaultNamespace()
                 .FilenameParam(false, {{(dir_ / "d").string() + "/"}, "", c.recursive})
                 .ContinueOnError()
                 .Do();
    Status st;
    EXPECT_EQ(Visit(r, &st), c.seen) << c.recursive;
    ASSERT_FALSE(st);
    std::vector<std::string> errors;
    // Errors are compared as an ordered list, so they must follow the walk, with d/b.yaml before
    // d/sub/d.json. The directory was passed with a trailing slash, yet the expected paths contain
    // no doubled separator.
    for (const auto& e : Flatten(st.error())) errors.push_back(e.Message());
    std::vector<std::string> want;
    for (const auto& m : c.missing)
      want.push_back("open " + (dir_ / m).string() + ": no such file or directory");
    EXPECT_EQ(errors, want) << c.recursive;
  }

  // One manifest implies one object, however it was named; its source is the path as Go
  // joins it.
  Write("one/x.yaml", pod("x"));
  std::string source;
  auto one = factory_->NewBuilder()
                 ->FilenameParam(false, {{(dir_ / "one").string() + "/./"}, "", false})
                 .Do();
  EXPECT_TRUE(one.IsSingleItemImplied());
  ASSERT_TRUE(one.Visit([&](Info& info) -> Status {
    source = info.source;
    return {};
  }));
  EXPECT_EQ(source, (dir_ / "one/x.yaml").string());
}

TEST_F(BuilderTest, ContinueOnErrorAndIgnoredErrors) {
  // The missing pod comes first so that seeing web proves the visit went on after a failure.
  // Namespace "demo" exists, so the error kept is the pod's own not-found.
  auto r = factory_->NewBuilder()
               ->NamespaceParam("demo")
               .ResourceTypeOrNameArgs(true, {"pods", "missing", "web"})
               .ContinueOnError()
               .Latest()
               .Do();
  Status st;
  EXPECT_EQ(Visit(r, &st), std::vector<std::string>{"pods/demo/web"});
  ASSERT_FALSE(st);
  auto errors = Flatten(st.error());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(api::IsNotFound(errors[0]));

  // The predicate is added to a result that was already visited. The second visit runs again,
  // still yields web, and now succeeds because its only error is dropped.
  r.IgnoreErrors([](const Error& e) { return api::IsNotFound(e); });
  EXPECT_EQ(Visit(r), std::vector<std::string>{"pods/demo/web"});
}

}  // namespace
}  // namespace kube::resource

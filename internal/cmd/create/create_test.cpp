/*
 * Runs the create command in-process against a fake API server and checks its output, exit code
 * and requests. The fixture gives each test its own TestFactory and scratch directory; Write makes
 * the manifests, Create runs the command and Posted reads back the bodies sent. Replies must be
 * registered before the run that uses them. Since replies and recorded requests pile up within one
 * TestFactory, the table tests that compare requests case by case make a fresh one for each case.
 */
#include "internal/cmd/create/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::create {
namespace {

namespace fs = std::filesystem;
using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Names no namespace, so the tests can see the command fill it in, and ends with a line feed, so
// that another document can be appended directly after "---".
constexpr const char* kPod = R"(apiVersion: v1
kind: Pod
metadata:
  name: web
spec:
  containers:
  - name: c
    image: nginx
)";

class CreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name that turns up in expected hints such as "See 'tavorctl create -h'".
    tf.root_name = "tavorctl";
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir = fs::temp_directory_path() /
          ("create-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Returns the full path. Parent directories are made as needed, so "empty/README.txt" also
  // creates the directory "empty".
  std::string Write(const std::string& name, const std::string& content) {
    auto path = dir / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Builds a new command on each call, so flag values do not carry over from one run to the next,
  // although the server's request log does.
  RunResult Create(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdCreate(tf.Factory(), tf.Streams()), args);
  }

  // The bodies of every POST, in order.
  std::vector<json> Posted() {
    std::vector<json> bodies;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == "POST") bodies.push_back(json::parse(r.body));
    }
    return bodies;
  }

  TestFactory tf;
  fs::path dir;
};

TEST_F(CreateTest, WithoutFilesPrintsTheErrorAndTheHelp) {
  auto r = Create({});
  EXPECT_EQ(r.code, 1);
  // The help goes to the error stream here, because the run function passes streams.err to
  // DefaultSubCommandRun.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: must specify one of -f and -k\n\n"
                                "Create a resource from a file or from stdin.\n"));
  // Namespace is the first sub-command added, yet configmap is listed first: the help does not
  // follow the order of the AddCommand calls.
  EXPECT_THAT(r.err, HasSubstr("Available Commands:\n  configmap "));

  // Without -f the word is taken for a sub-command, so the same first line is followed by the
  // unknown-command error and not by the help.
  r = Create({"foo"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: must specify one of -f and -k\n\n"
            "error: unknown command \"foo\"\nSee 'tavorctl create -h' for help and examples\n");
}

TEST_F(CreateTest, CreatesEachObjectAndPrintsItsName) {
  // Two documents of different kinds in one file, which shows that they are sent and printed in
  // file order.
  std::string file = Write("all.yaml", std::string(kPod) +
                                           "---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n"
                                           "  name: cm\ndata:\n  a: b\n");
  tf.Server().On("POST", "/api/v1/namespaces/demo/pods",
                 Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"Pod",
                     "metadata":{"name":"web","namespace":"demo","uid":"u1"}})")));
  tf.Server().On("POST", "/api/v1/namespaces/demo/configmaps",
                 Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"ConfigMap",
                     "metadata":{"name":"cm","namespace":"demo"}})")));
  auto r = Create({"-f", file, "-n", "demo"});
  EXPECT_EQ(r.out, "pod/web created\nconfigmap/cm created\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // ElementsAre fixes the order and the number of calls, so an extra request would fail here too.
  // Strict is sent although no --validate flag was given.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("POST /api/v1/namespaces/demo/pods?fieldValidation=Strict",
                          "POST /api/v1/namespaces/demo/configmaps?fieldValidation=Strict"));
  // The namespace the command runs in is written into the object sent.
  EXPECT_EQ(Posted()[0]["metadata"]["namespace"], "demo");
}

TEST_F(CreateTest, DryRunsAndValidationDirectives) {
  std::string file = Write("pod.yaml", kPod);
  // The flags of a case must not be empty, since flags[0] labels its failures. An empty calls list
  // states that nothing may reach the server.
  struct Case {
    std::vector<std::string> flags;
    std::string out;
    std::vector<std::string> calls;
  } cases[] = {
      {{"--dry-run=client"}, "pod/web created (dry run)\n", {}},
      {{"--dry-run=client", "-o", "name"}, "pod/web\n", {}},
      {{"--dry-run=server"},
       "pod/web created (server dry run)\n",
       {"POST /api/v1/namespaces/default/pods?dryRun=All&fieldValidation=Strict"}},
      {{"--validate=false"},
       "pod/web created\n",
       {"POST /api/v1/namespaces/default/pods?fieldValidation=Ignore"}},
      {{"--validate=warn"},
       "pod/web created\n",
       {"POST /api/v1/namespaces/default/pods?fieldValidation=Warn"}},
  };
  for (const auto& c : cases) {
    // A factory per case keeps calls down to that case alone; with a shared one the second server
    // case would also see the request of the first.
    TestFactory fresh;
    // Registered for the client dry runs as well, where it stays unused: they must print without
    // asking for it.
    fresh.Server().On("POST", "/api/v1/namespaces/default/pods",
                      Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"Pod",
                          "metadata":{"name":"web","namespace":"default"}})")));
    std::vector<std::string> args = {"-f", file};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = fresh.RunCmd(NewCmdCreate(fresh.Factory(), fresh.Streams()), args);
    EXPECT_EQ(r.out, c.out) << c.flags[0];
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fresh.Server().Calls(), c.calls) << c.flags[0];
  }
}

TEST_F(CreateTest, RefusesBadFlagValuesAndArguments) {
  std::string file = Write("pod.yaml", kPod);
  // The cases cover two bad flag values, a stray argument, a directory with no usable file
  // extension, and a file without any object. The last passes through the builder and fails only
  // on the count in RunCreate.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-f", file, "--dry-run=maybe"},
       "error: Invalid dry-run value (maybe). Must be \"none\", \"server\", or \"client\".\n"},
      {{"-f", file, "--validate=bogus"},
       "error: invalid - validate option \"bogus\"; must be one of: strict (or true), warn, "
       "ignore (or false)\n"},
      {{"-f", file, "extra"},
       "error: Unexpected args: [extra]\nSee 'tavorctl create -h' for help and examples\n"},
      {{"-f", fs::path(Write("empty/README.txt", "hello")).parent_path().string()},
       "error: error reading [" + (dir / "empty").string() +
           "]: recognized file extensions are [.json .yaml .yml]\n"},
      {{"-f", Write("comments.yaml", "# nothing here\n")}, "error: no objects passed to create\n"},
  };
  for (const auto& c : cases) {
    auto r = Create(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, as all the cases share tf: not one of them may have sent a
  // request.
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());
}

TEST_F(CreateTest, AnExistingObjectFailsWithItsFileButTheRestAreCreated) {
  std::string file = Write("two.yaml",
                           "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: a\n---\n"
                           "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: b\n");
  // Two replies on the same route are used up in order, so the first request, for a, gets the
  // conflict and the second, for b, succeeds.
  tf.Server().On("POST", "/api/v1/namespaces/default/configmaps",
                 Reply::Status(409, "AlreadyExists", "configmaps \"a\" already exists",
                               {{"name", "a"}, {"kind", "configmaps"}}));
  tf.Server().On("POST", "/api/v1/namespaces/default/configmaps",
                 Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"ConfigMap",
                     "metadata":{"name":"b","namespace":"default"}})")));
  auto r = Create({"-f", file});
  EXPECT_EQ(r.out, "configmap/b created\n");
  // The file name comes from AddSourceToErr, which lets the user tell which manifest held the
  // refused object.
  EXPECT_EQ(r.err, "Error from server (AlreadyExists): error when creating \"" + file +
                       "\": configmaps \"a\" already exists\n");
  // One failure is enough for exit code 1, even though b was created and printed.
  EXPECT_EQ(r.code, 1);
}

// A document without a kind stops the reading of its file under validation: what came before
// it is created, what follows it is not, and the other files are still read. Without
// validation the document is only undecodable and the rest of its file goes on.
TEST_F(CreateTest, AnInvalidDocumentStopsItsFile) {
  // The document without a kind sits in the middle, so a reader that gives up on the file is told
  // apart from one that skips a single document: "third" is created only in the latter case.
  std::string bad = Write("multi.yaml",
                          "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: first}\n---\n"
                          "apiVersion: v1\nmetadata: {name: nokind}\n---\n"
                          "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: third}\n");
  std::string good =
      Write("other.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: other}\n");
  // Used by both strict and warn: a document without a kind is an error under warn as well, not
  // just a warning.
  std::string invalid = "error validating \"" + bad +
                        "\": error validating data: kind not set; if you choose to ignore these "
                        "errors, turn validation off with --validate=false\n";
  struct Case {
    std::string validate;
    std::vector<std::string> created;
    std::string err;
  } cases[] = {
      {"--validate=strict", {"first", "other"}, "error: " + invalid},
      {"--validate=warn", {"first", "other"}, "error: " + invalid},
      {"--validate=false",
       {"first", "third", "other"},
       "error: unable to decode \"" + bad +
           "\": Object 'Kind' is missing in '{\"apiVersion\":\"v1\",\"metadata\":{\"name\":"
           "\"nokind\"}}'\n"},
  };
  for (const auto& c : cases) {
    TestFactory fresh;
    // Three replies cover the largest case, --validate=false, which creates first, third and
    // other; the other two cases use only two.
    for (int i = 0; i < 3; ++i) {
      fresh.Server().On("POST", "/api/v1/namespaces/default/configmaps",
                        Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"ConfigMap"})")));
    }
    // The bad file comes first, so finding "other" among the created objects proves that reading
    // went on to the next file.
    auto r = fresh.RunCmd(NewCmdCreate(fresh.Factory(), fresh.Streams()),
                          {"-f", bad, "-f", good, c.validate, "-o", "name"});
    std::vector<std::string> created;
    for (const auto& req : fresh.Server().Requests()) {
      // The names are read from the requests because the canned replies carry no metadata.
      if (req.method == "POST") created.push_back(json::parse(req.body)["metadata"]["name"]);
    }
    EXPECT_EQ(created, c.created) << c.validate;
    EXPECT_EQ(r.err, c.err) << c.validate;
    EXPECT_EQ(r.code, 1);
  }

  // The problems of a document are reported together, and the items of a List are held to the
  // same rule before any of them is sent.
  std::string list = Write("list.yaml",
                           "apiVersion: v1\nkind: List\nitems:\n"
                           "- {apiVersion: v1, kind: ConfigMap, metadata: {name: a}}\n"
                           "- {metadata: {name: b}}\n");
  // A List is no kind the server validates itself: whether it is a custom resource is asked.
  tf.Server().SetResources(
      "apiextensions.k8s.io/v1",
      {kube::cmdtesting::Resource("customresourcedefinitions", "CustomResourceDefinition", false)});
  // The first item of the list is valid and the second lacks both fields. The error has to name
  // both, and the valid item must not be sent either.
  auto r = Create({"-f", list});
  EXPECT_EQ(r.err,
            "error: error validating \"" + list +
                "\": error validating data: [apiVersion not set, kind not set]; if you "
                "choose to ignore these errors, turn validation off with --validate=false\n");
  EXPECT_THAT(Posted(), IsEmpty());
}

TEST_F(CreateTest, SaveConfigStoresTheManifestInTheAnnotation) {
  std::string file = Write("pod.yaml", kPod);
  auto r = Create({"-f", file, "--save-config", "--dry-run=client", "-o", "json"});
  // An assertion and not an expectation, since parsing the output of a failed run as JSON would
  // throw and hide the real error.
  ASSERT_EQ(r.code, 0) << r.err;
  json printed = json::parse(r.out);
  // The stored text is the manifest with the namespace filled in and an empty annotations object,
  // so it does not contain itself. Keys are sorted, with image before name although kPod has them
  // the other way round, and a line feed ends the text.
  EXPECT_EQ(printed["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"],
            "{\"apiVersion\":\"v1\",\"kind\":\"Pod\",\"metadata\":{\"annotations\":{},\"name\":"
            "\"web\",\"namespace\":\"default\"},\"spec\":{\"containers\":[{\"image\":\"nginx\","
            "\"name\":\"c\"}]}}\n");
}

TEST_F(CreateTest, EditBeforeCreateCreatesWhatWasSaved) {
  std::string file = Write("cm.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: x\n");
  // Stands in for an interactive editor: it appends a data line to the file whose path it gets as
  // its first argument, then exits.
  std::string editor = Write("editor.sh", "#!/bin/sh\necho 'data: {k: v}' >> \"$1\"\n");
  // The script has to be executable to be started as the editor. The variable set next holds for
  // the whole process, so it is removed right after the run.
  fs::permissions(editor, fs::perms::owner_all);
  ::setenv("KUBE_EDITOR", editor.c_str(), 1);
  tf.Server().On("POST", "/api/v1/namespaces/default/configmaps",
                 Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"ConfigMap",
                     "metadata":{"name":"x","namespace":"default"},"data":{"k":"v"}})")));
  auto r = Create({"-f", file, "--edit"});
  ::unsetenv("KUBE_EDITOR");
  EXPECT_EQ(r.out, "configmap/x created\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  // The field manager shows that the request came through RunEditOnCreate; the plain path sends
  // none.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("POST /api/v1/namespaces/default/"
                          "configmaps?fieldManager=kubectl-create&fieldValidation=Strict"));
  // The manifest had no data, so finding it in the body proves that the edited text was sent and
  // not the original file.
  EXPECT_EQ(Posted()[0]["data"], json({{"k", "v"}}));
}

}  // namespace
}  // namespace tavor::cmd::create

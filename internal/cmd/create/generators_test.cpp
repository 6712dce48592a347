/*
 * Runs the whole create command in-process and compares its output, errors and exit code with the
 * exact text expected. A temporary directory supplies the input files, and TestFactory supplies
 * the streams and a fake server that records requests. The client dry-run cases check how flags
 * become an object, the refusal cases check the error wording, and the last test queues server
 * replies to check the request sent and the wrapping of a failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "internal/cmd/create/create.h"
#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::create {
namespace {

namespace fs = std::filesystem;
using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Fixture that writes the input files afresh for each test and removes them afterwards. Paths
// given to the command must go through Path, since the files live under a temporary directory and
// not under the working directory.
class GeneratorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tf.root_name = "tavorctl";
    // The process id keeps test processes that run at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("generators-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "dir/sub");
    Write("dir/a.txt", "one");
    // These two bytes are not valid UTF-8, so the file has to end up under binaryData, as base64
    // "//4=", while a.txt goes under data.
    Write("dir/bin", "\xff\xfe");
    // A file in a subdirectory must not appear in the config map built from "dir"; the expected
    // YAML has neither "sub" nor "ignored".
    Write("dir/sub/ignored", "x");
    // Covers a comment, an empty line, leading spaces before a key, and a value with its own "=":
    // the last line must give K2 the value "v=2".
    Write("app.env", "K1=v1\n# c\n\n  K2=v=2\n");
  }
  void TearDown() override { fs::remove_all(dir); }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::string Path(const std::string& name) { return (dir / name).string(); }

  // Builds a new command tree for each call, so flag values do not carry over from one run to the
  // next. The factory and its server are shared within a test, so queued replies and recorded
  // calls do carry over.
  RunResult Create(std::vector<std::string> args) {
    return tf.RunCmd(NewCmdCreate(tf.Factory(), tf.Streams()), args);
  }

  TestFactory tf;
  fs::path dir;
};

// What kubectl prints for the same command lines with --dry-run=client -o yaml.
TEST_F(GeneratorsTest, ClientDryRunPrintsTheObjectKubectlBuilds) {
  // The YAML has its keys sorted, unlike the JSON form. In the load balancer case
  // "--tcp=80:http,443" yields two ports: the first is named "80-http" and targets the string
  // http, the second is named "443" and targets the number 443. A namespace appears in the
  // metadata just in the cases that pass -n. The headless service has no ports key at all.
  struct Case {
    std::vector<std::string> args;
    std::string yaml;
  } cases[] = {
      {{"configmap", "c", "--from-file=" + Path("dir"), "--from-literal=l=1"},
       "apiVersion: v1\nbinaryData:\n  bin: //4=\ndata:\n  a.txt: one\n  l: \"1\"\nkind: "
       "ConfigMap\nmetadata:\n  creationTimestamp: null\n  name: c\n"},
      {{"cm", "c", "--from-env-file=" + Path("app.env"), "--append-hash"},
       "apiVersion: v1\ndata:\n  K1: v1\n  K2: v=2\nkind: ConfigMap\nmetadata:\n  "
       "creationTimestamp: null\n  name: c-mtbd626gmk\n"},
      {{"cm", "c", "--from-literal=a='x'", "--from-literal=c=x=y", "-n", "zz"},
       "apiVersion: v1\ndata:\n  a: '''x'''\n  c: x=y\nkind: ConfigMap\nmetadata:\n  "
       "creationTimestamp: null\n  name: c\n  namespace: zz\n"},
      {{"service", "loadbalancer", "lb", "--tcp=80:http,443", "-n", "ns1"},
       "apiVersion: v1\nkind: Service\nmetadata:\n  creationTimestamp: null\n  labels:\n    app: "
       "lb\n  name: lb\n  namespace: ns1\nspec:\n  ports:\n  - name: 80-http\n    port: 80\n    "
       "protocol: TCP\n    targetPort: http\n  - name: \"443\"\n    port: 443\n    protocol: "
       "TCP\n    targetPort: 443\n  selector:\n    app: lb\n  type: LoadBalancer\nstatus:\n  "
       "loadBalancer: {}\n"},
      {{"svc", "clusterip", "h", "--clusterip=None"},
       "apiVersion: v1\nkind: Service\nmetadata:\n  creationTimestamp: null\n  labels:\n    app: "
       "h\n  name: h\nspec:\n  clusterIP: None\n  selector:\n    app: h\n  type: "
       "ClusterIP\nstatus:\n  loadBalancer: {}\n"},
      {{"service", "nodeport", "ns1", "--tcp=80:8080", "--node-port=30000"},
       "apiVersion: v1\nkind: Service\nmetadata:\n  creationTimestamp: null\n  labels:\n    app: "
       "ns1\n  name: ns1\nspec:\n  ports:\n  - name: 80-8080\n    nodePort: 30000\n    port: 80\n "
       "   protocol: TCP\n    targetPort: 8080\n  selector:\n    app: ns1\n  type: "
       "NodePort\nstatus:\n  loadBalancer: {}\n"},
      {{"namespace", "foo"},
       "apiVersion: v1\nkind: Namespace\nmetadata:\n  creationTimestamp: null\n  name: "
       "foo\nspec: {}\nstatus: {}\n"},
      {{"deployment", "d1", "--image=nginx", "--replicas=2", "--port=80", "--", "sleep", "10"},
       "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  creationTimestamp: null\n  labels:\n "
       "   app: d1\n  name: d1\nspec:\n  replicas: 2\n  selector:\n    matchLabels:\n      app: "
       "d1\n  strategy: {}\n  template:\n    metadata:\n      creationTimestamp: null\n      "
       "labels:\n        app: d1\n    spec:\n      containers:\n      - command:\n        - "
       "sleep\n        - \"10\"\n        image: nginx\n        name: nginx\n        ports:\n      "
       "  - containerPort: 80\n        resources: {}\nstatus: {}\n"},
  };
  for (const auto& c : cases) {
    // The output flags go before any "--", after which words are the container's command.
    std::vector<std::string> args = c.args;
    // Without a "--" the search returns end(), and the insertion below then simply appends the
    // flags.
    auto dash = std::find(args.begin(), args.end(), "--");
    args.insert(dash, {"--dry-run=client", "-o", "yaml"});
    auto r = Create(args);
    EXPECT_EQ(r.out, c.yaml) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
  // A client dry run must not reach the server, whichever object was built.
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());
}

TEST_F(GeneratorsTest, JSONAndTheSavedConfigurationKeepTheTypesFieldOrder) {
  // Two images give two containers, and with --save-config the object also carries its own
  // configuration as an annotation.
  auto r = Create({"deploy", "d2", "--image=a", "--image=b@sha256:x", "-n", "foo",
                   "--dry-run=client", "-o", "json", "--save-config"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Compared as raw text because the order is the point here: kind comes before apiVersion, and
  // name before namespace, which a sorted printer would reverse for the first pair.
  EXPECT_THAT(r.out, StartsWith("{\n    \"kind\": \"Deployment\",\n    \"apiVersion\": "
                                "\"apps/v1\",\n    \"metadata\": {\n"
                                "        \"name\": \"d2\",\n        \"namespace\": \"foo\",\n"));
  // Parsing undoes the string escapes, so the annotation can be compared as the compact JSON it
  // holds.
  json printed = json::parse(r.out);
  // The saved text has no annotations key of its own, as it was taken before the annotation was
  // added, and it ends in a newline that belongs to the value. Container "b" shows that the digest
  // is cut from the name but kept in the image.
  EXPECT_EQ(printed["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"],
            "{\"kind\":\"Deployment\",\"apiVersion\":\"apps/v1\",\"metadata\":{\"name\":\"d2\","
            "\"namespace\":\"foo\",\"creationTimestamp\":null,\"labels\":{\"app\":\"d2\"}},"
            "\"spec\":{\"replicas\":1,\"selector\":{\"matchLabels\":{\"app\":\"d2\"}},"
            "\"template\":{\"metadata\":{\"creationTimestamp\":null,\"labels\":{\"app\":\"d2\"}},"
            "\"spec\":{\"containers\":[{\"name\":\"a\",\"image\":\"a\",\"resources\":{}},"
            "{\"name\":\"b\",\"image\":\"b@sha256:x\",\"resources\":{}}]}},\"strategy\":{}},"
            "\"status\":{}}\n");
}

TEST_F(GeneratorsTest, ContainerNamesFromImagesWithDotsGetARandomSuffix) {
  // The registry path and the ":1.0" tag are dropped from "reg.io/a/ng_x.y:1.0", and "_" and "."
  // turn into "-", which leaves "ng-x-y". The suffix differs between runs, so the check below is a
  // pattern of five characters from a fixed alphabet.
  auto r = Create({"deploy", "d", "--image=reg.io/a/ng_x.y:1.0", "--dry-run=client", "-o",
                   "jsonpath={.spec.template.spec.containers[0].name}"});
  EXPECT_THAT(r.out, MatchesRegex("ng-x-y-[bcdfghjklmnpqrstvwxz2456789]{5}"));
}

TEST_F(GeneratorsTest, RefusesBadSourcesAndPortsWithKubectlsWords) {
  // Long enough to overflow the stack of a recursive regular-expression matcher.
  const std::string huge(100000, 'a');
  // Each case breaks a single rule, so one message is expected. With "--tcp=80:0" the target reads
  // as a number and fails the range check, while "80:Bad_Name" is taken as a port name and fails
  // on its characters alone. The long target consists of lowercase letters, so its length is the
  // one thing wrong with it.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cm", "c", "--from-literal==a"}, "error: invalid literal source =a, expected key=value\n"},
      {{"cm", "c", "--from-literal=a b=1"},
       "error: \"a b\" is not a valid key name for a ConfigMap: a valid config key must consist "
       "of alphanumeric characters, '-', '_' or '.' (e.g. 'key.name',  or 'KEY_NAME',  or "
       "'key-name', regex used for validation is '[-._a-zA-Z0-9]+')\n"},
      {{"cm", "c2", "--from-literal=a=1", "--from-literal=a=2"},
       "error: cannot add key \"a\", another key by that name already exists in Data for "
       "ConfigMap \"c2\"\n"},
      {{"cm", "c", "--from-file=k=" + Path("dir")},
       "error: cannot give a key name for a directory path\n"},
      {{"cm", "c", "--from-env-file=" + Path("app.env"), "--from-literal=a=b"},
       "error: from-env-file cannot be combined with from-file or from-literal\n"},
      {{"cm", "c", "--from-file=" + Path("nope")},
       "error: error reading " + Path("nope") + ": no such file or directory\n"},
      {{"cm", "a", "b"},
       "error: exactly one NAME is required, got 2\nSee 'tavorctl create configmap -h' for help "
       "and examples\n"},
      {{"svc", "nodeport", "np", "--tcp=abc"},
       "error: strconv.ParseUint: parsing \"abc\": invalid syntax\n"},
      {{"svc", "nodeport", "np", "--tcp=80:0"}, "error: must be between 1 and 65535, inclusive\n"},
      {{"svc", "nodeport", "np", "--tcp=80:Bad_Name"},
       "error: must contain only alpha-numeric characters (a-z, 0-9), and hyphens (-)\n"},
      {{"cm", "c", "--from-literal=" + huge + "=1"},
       "error: \"" + huge +
           "\" is not a valid key name for a ConfigMap: must be no more than 253 characters\n"},
      {{"svc", "nodeport", "np", "--tcp=80:" + huge},
       "error: must be no more than 15 characters\n"},
      {{"svc", "externalname", "en", "--external-name=Bad_Name"},
       "error: invalid service external name Bad_Name\n"},
      {{"svc", "loadbalancer", "lb"}, "error: at least one tcp port specifier must be provided\n"},
      {{"deploy", "d", "--image=a", "--image=b", "--", "date"},
       "error: cannot specify multiple --image options and command\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run=client");
    auto r = Create(args);
    // The failure message reads args[2], so a new case needs at least three words.
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.code, 1);
  }
}

TEST_F(GeneratorsTest, CreatesOnTheServerAndWrapsItsRefusal) {
  // Two replies are queued for the same path and are used in order: the first creation succeeds
  // and the second is refused with a conflict.
  tf.Server().On("POST", "/api/v1/namespaces/demo/configmaps",
                 Reply::JSON(json::parse(R"({"apiVersion":"v1","kind":"ConfigMap",
                     "metadata":{"name":"c","namespace":"demo"},"data":{"a":"b"}})")));
  tf.Server().On("POST", "/api/v1/namespaces/demo/configmaps",
                 Reply::Status(409, "AlreadyExists", "configmaps \"c\" already exists"));
  auto r = Create({"cm", "c", "--from-literal=a=b", "-n", "demo"});
  EXPECT_EQ(r.out, "configmap/c created\n");
  EXPECT_EQ(r.code, 0);
  // Read before the second run, so the last recorded request is still the successful one.
  auto posted = json::parse(tf.Server().Requests().back().body);
  // Parsed values are compared, so key order does not matter here. The namespace is in the body
  // because -n was given, and the null creationTimestamp is sent as well.
  EXPECT_EQ(posted, json::parse(R"({"apiVersion":"v1","kind":"ConfigMap","data":{"a":"b"},
      "metadata":{"name":"c","namespace":"demo","creationTimestamp":null}})"));

  r = Create({"cm", "c", "--from-literal=a=b", "-n", "demo"});
  // The prefix comes from the wrap_error function that the config map command supplies; the rest
  // is the server's own message.
  EXPECT_EQ(r.err, "error: failed to create configmap: configmaps \"c\" already exists\n");
  EXPECT_EQ(r.code, 1);
  // Both runs send the default field manager and strict validation. No dryRun parameter may
  // appear, since no dry run was asked for.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("POST "
                          "/api/v1/namespaces/demo/"
                          "configmaps?fieldManager=kubectl-create&fieldValidation=Strict",
                          "POST "
                          "/api/v1/namespaces/demo/"
                          "configmaps?fieldManager=kubectl-create&fieldValidation=Strict"));
}

}  // namespace
}  // namespace tavor::cmd::create

/*
 * Runs the get command in process against a scripted API server and compares its output, exit
 * status and recorded requests with expected values. The builders make pods, pod lists and server
 * Tables; handlers pick between list and Table by the Accept header, which is how the command asks
 * for server printing. Replies are registered first, then Get runs a newly built command, then the
 * result and the server's request log are checked. The log and the replies live in the fixture's
 * factory, so within one test a later call still sees what earlier ones left.
 */
#include "internal/cmd/get/get.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kube/cmdtesting/test_factory.h"
#include "kube/codec/json.h"
#include "kube/printers/format.h"
#include "kube/printers/template.h"
#include "kube/rest/headers.h"

namespace tavor::cmd::get {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;

// Compared as a whole string, so a change in the order or spacing of the media types counts as not
// asking for a Table. The plain application/json at the end lets a server that cannot build Tables
// answer with ordinary objects.
constexpr const char* kTableAccept =
    "application/json;as=Table;v=v1;g=meta.k8s.io,application/json;as=Table;v=v1beta1;g=meta.k8s."
    "io,application/json";

// A pod created `age` before the test clock's now.
json Pod(const std::string& name, const std::string& ns, std::chrono::seconds age) {
  // Counting back from the fixed test time, not the real clock, keeps printed ages the same on
  // every run: a pod made with five minutes prints as 5m.
  auto created = std::chrono::system_clock::to_time_t(kube::cmdtesting::kTestNow - age);
  char stamp[32];
  // The Z in the format is a literal, so the time has to be broken down as UTC with gmtime;
  // localtime would shift the stamp by the machine's zone. The result takes 20 characters and a
  // terminator, which fits the buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&created));
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"creationTimestamp", stamp}}},
          {"status", {{"phase", "Running"}}}};
}

// An empty vector still gives an `items` array, with no elements, not a missing key.
json PodList(std::vector<json> items) {
  return {{"apiVersion", "v1"},
          {"kind", "PodList"},
          {"metadata", {{"resourceVersion", "10"}}},
          {"items", std::move(items)}};
}

// The server's Table of pods as kubectl asks for it: name and status columns.
json PodTable(const std::vector<std::pair<std::string, std::string>>& rows) {
  json table = {{"apiVersion", "meta.k8s.io/v1"},
                {"kind", "Table"},
                {"metadata", {{"resourceVersion", "10"}}},
                {"columnDefinitions",
                 {{{"name", "Name"}, {"type", "string"}, {"format", "name"}, {"priority", 0}},
                  {{"name", "Status"}, {"type", "string"}, {"format", ""}, {"priority", 0}}}},
                {"rows", json::array()}};
  // Cells follow the order of columnDefinitions, name and then status. The row's object carries
  // only a name, so a test whose output needs labels or a namespace has to put fuller metadata
  // there itself.
  for (const auto& [name, status] : rows) {
    table["rows"].push_back(
        {{"cells", {name, status}},
         {"object", {{"kind", "PartialObjectMetadata"}, {"metadata", {{"name", name}}}}}});
  }
  return table;
}

class GetTest : public ::testing::Test {
 protected:
  // The expected error texts name this program, as in "See 'tavorctl get -h'", so it must be set
  // before a command runs.
  void SetUp() override { tf.root_name = "tavorctl"; }

  // Builds a new command for each call, so flags given to one call do not carry over to the next.
  // The output and exit status returned are those of this run alone.
  RunResult Get(const std::vector<std::string>& args) {
    return tf.RunCmd(NewCmdGet("tavorctl", tf.Factory(), tf.Streams()), args);
  }

  // The request of the last call to `path`.
  kube::rest::HTTPRequest LastRequestTo(const std::string& path) {
    kube::rest::HTTPRequest found;
    // The loop does not stop at the first match, so a later request replaces an earlier one; tests
    // that run many cases against one path depend on this. Only the path is compared, so a query
    // such as ?limit=500 does not matter. With no match the caller gets a default-constructed
    // request.
    for (const auto& r : tf.Server().Requests()) {
      if (r.url.path == path) found = r;
    }
    return found;
  }

  // GoogleTest builds a new fixture for each test, so replies and the request log never leak from
  // one test into another.
  TestFactory tf;
};

// A Table is asked for only when the output is made of columns the server can fill. Sorting a
// Table also needs the objects in the rows, because the sort path names an object field, not a
// cell. With -o yaml the sort flag changes neither result, since whole objects are fetched anyway.
TEST_F(GetTest, OutputFormatDecidesWhetherTheServerPrintsATable) {
  // flags -> the server is asked for a Table, rows bring their objects
  const std::vector<std::tuple<std::vector<std::string>, bool, bool>> cases = {
      {{}, true, false},
      {{"-o", "wide"}, true, false},
      {{"--sort-by=.metadata.name"}, true, true},
      {{"-o", "yaml"}, false, false},
      {{"-o", "json"}, false, false},
      {{"-o", "jsonpath={.kind}"}, false, false},
      {{"-o", "custom-columns=N:.metadata.name"}, false, false},
      {{"-o", "name"}, false, false},
      {{"--template", "{{.kind}}"}, false, false},
      {{"--server-print=false"}, false, false},
      {{"-o", "yaml", "--sort-by=.metadata.name"}, false, false},
  };
  for (const auto& [flags, table, include_object] : cases) {
    std::vector<std::string> args = {"pods"};
    args.insert(args.end(), flags.begin(), flags.end());
    // No reply is registered for the pods path in this test; the command still has to exit with 0,
    // and what matters is the request it sent.
    auto r = Get(args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(flags) << r.err;
    auto req = LastRequestTo("/api/v1/namespaces/default/pods");
    // Both sides are booleans, so a case that expects false shows only that the header differs
    // from the Table one, not what it holds.
    EXPECT_EQ(kube::rest::HeaderGet(req.header, "Accept") == kTableAccept, table)
        << ::testing::PrintToString(flags);
    // The setting travels in the query, so the whole URL is searched and not just its path.
    EXPECT_EQ(req.url.String().find("includeObject=Object") != std::string::npos, include_object)
        << ::testing::PrintToString(flags);
  }
}

TEST_F(GetTest, PrintsTheServerTableOrTheObjects) {
  const std::string pods = "/api/v1/namespaces/demo/pods";
  // One handler serves both forms of the list, so a case that asks in the wrong form gets the
  // other body and its output no longer matches.
  tf.Server().Handle("GET", pods, [](const kube::rest::HTTPRequest& req) {
    if (kube::rest::HeaderGet(req.header, "Accept") == kTableAccept) {
      // The widths in the expected text follow from these cells. Under the header NAME the first
      // column is 4 characters plus 3 of padding, 7 in all; without headers the longest cell is 1,
      // and 1 plus 3 is raised to the minimum of 6.
      return Reply::JSON(PodTable({{"a", "Running"}, {"b", "Pending"}}));
    }
    // The second pod is 50 hours old, which is two days of 24 hours and 2 hours over, hence 2d2h
    // in the case without server printing.
    return Reply::JSON(PodList(
        {Pod("a", "demo", std::chrono::minutes(5)), Pod("b", "demo", std::chrono::hours(50))}));
  });
  // args -> standard output
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pods", "-n", "demo"}, "NAME   STATUS\na      Running\nb      Pending\n"},
      // Columns are at least six wide, padding included, as in kubectl.
      {{"po", "-n", "demo", "--no-headers"}, "a     Running\nb     Pending\n"},
      {{"pods", "-n", "demo", "-o", "name"}, "pod/a\npod/b\n"},
      {{"pods", "-n", "demo", "-o", "jsonpath={.items[*].metadata.name}"}, "a b"},
      // Without server printing the ages come from the command's clock.
      {{"pods", "-n", "demo", "--server-print=false"}, "NAME   AGE\na      5m\nb      2d2h\n"},
  };
  for (const auto& [args, want] : cases) {
    auto r = Get(args);
    EXPECT_EQ(r.out, want) << ::testing::PrintToString(args);
    // Rows were found, so the "No resources found" line, which goes to standard error, must not
    // appear.
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(args);
  }
}

// Printers that read a few fields of each item get only those, except when they fail: the
// failure shows what kubectl shows, the whole objects.
TEST_F(GetTest, PrintsListsFromTheFieldsThePrinterReads) {
  json a = Pod("a", "demo", std::chrono::minutes(5)), b = Pod("b", "demo", std::chrono::hours(2));
  // Only the first pod has labels and only the second has a node name, so a template that reads
  // both fields shows one value per line and leaves the missing one blank.
  a["metadata"]["labels"] = {{"app", "web"}};
  // The innermost braces are a key and its value, the next pair makes an object of them and the
  // outer pair an array. The case that prints the whole metadata expects this field to be kept.
  a["metadata"]["managedFields"] = {{{"manager", "kubectl"}}};
  b["spec"] = {{"nodeName", "n1"}};
  // The second path is the one that -A lists from.
  for (const char* path : {"/api/v1/namespaces/demo/pods", "/api/v1/pods"}) {
    // The handler refers to both pods instead of copying them, so they have to outlive the calls
    // to Get and be complete before the first one.
    tf.Server().Handle("GET", path, [&](const kube::rest::HTTPRequest& req) {
      if (kube::rest::HeaderGet(req.header, "Accept") != kTableAccept) {
        return Reply::JSON(PodList({a, b}));
      }
      json table = PodTable({{"a", "Running"}, {"b", "Pending"}});
      table["rows"][0]["object"]["metadata"] = a["metadata"];
      table["rows"][1]["object"]["metadata"] = b["metadata"];
      return Reply::JSON(table);
    });
  }
  // args -> standard output
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"pods", "-n", "demo", "-o", "jsonpath={.items[*].metadata.name}"}, "a b"},
      {{"pods", "-n", "demo", "-o",
        "jsonpath={range .items[*]}{.metadata.labels}{.spec.nodeName}{\"\\n\"}{end}"},
       "{\"app\":\"web\"}\nn1\n"},
      {{"pods", "-n", "demo", "-o", "jsonpath={.items[0].metadata}"},
       kube::codec::MarshalJSON(a["metadata"])},
      {{"pods", "-A", "-L", "app", "--show-labels"},
       "NAMESPACE   NAME   STATUS    APP   LABELS\n"
       "demo        a      Running   web   app=web\n"
       "demo        b      Pending         <none>\n"},
  };
  for (const auto& [args, want] : cases) {
    auto r = Get(args);
    EXPECT_EQ(r.out, want) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
  }

  // Neither pod has a status.reason, so with missing keys disallowed the second half of this
  // template fails after the first half has found the names.
  const std::string tmpl = "{.items[*].metadata.name}{.items[*].status.reason}";
  auto printer = kube::printers::JSONPathPrinter::New(tmpl, false, false);
  ASSERT_TRUE(printer);
  std::ostringstream unused;
  // Printing the complete pods directly gives the reference error; the command must report the
  // same message even if it first read only some fields.
  auto want = (*printer)->PrintObj(kube::printers::NewDisplayList({a, b}), unused);
  ASSERT_FALSE(want);
  auto r =
      Get({"pods", "-n", "demo", "-o", "jsonpath=" + tmpl, "--allow-missing-template-keys=false"});
  // The names could be resolved before the failure, yet no partial output may reach standard
  // output.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::HasSubstr(want.error().Message()));
  // Running is the pods' phase, which the template never reads, so finding it in the message shows
  // that the whole objects are there.
  EXPECT_THAT(r.err, ::testing::HasSubstr("Running"));
  EXPECT_EQ(r.code, 1);
}

// With nothing registered for these paths the lists come back empty, and the notice names the
// namespace that was searched. With -A there is no single namespace to name.
TEST_F(GetTest, NamespaceComesFromTheFlagOrTheDefaultAndAllNamespacesListsEverywhere) {
  EXPECT_EQ(Get({"pods"}).err, "No resources found in default namespace.\n");
  EXPECT_EQ(Get({"pods", "-n", "demo"}).err, "No resources found in demo namespace.\n");
  EXPECT_EQ(Get({"pods", "-A"}).err, "No resources found\n");
  // The log covers the three runs above in order, so an extra request from any of them would fail
  // this check too.
  EXPECT_THAT(tf.Server().Calls(), ElementsAre("GET /api/v1/namespaces/default/pods?limit=500",
                                               "GET /api/v1/namespaces/demo/pods?limit=500",
                                               "GET /api/v1/pods?limit=500"));
}

// No pod is registered, so asking for web yields the server's NotFound; --ignore-not-found turns
// that into silence and status 0. The other cases fail on the command line's own content and carry
// the plain "error:" prefix instead of "Error from server".
TEST_F(GetTest, ErrorsEndTheCommandThroughTheFatalHandler) {
  // args -> standard error, exit status
  const std::vector<std::tuple<std::vector<std::string>, std::string, int>> cases = {
      {{},
       "You must specify the type of resource to get. Use \"tavorctl api-resources\" for a "
       "complete list of supported resources.\n\n"
       "error: Required resource not specified.\n"
       "See 'tavorctl get -h' for help and examples\n",
       1},
      {{"pods", "web"}, "Error from server (NotFound): pods \"web\" not found\n", 1},
      {{"pods", "web", "--ignore-not-found"}, "", 0},
      {{"pods", "--show-labels", "-o", "json"},
       "error: --show-labels option cannot be used with json printer\n",
       1},
      {{"pods", "--show-labels", "-o", "jsonpath={.kind}"},
       "error: --show-labels option cannot be used with jsonpath={.kind} printer\n",
       1},
      {{"pods", "web", "--subresource=log"},
       "error: invalid subresource value: \"log\". Must be one of [status scale]\n",
       1},
      {{"pods", "-o", "yml"},
       "error: unable to match a printer suitable for the output format \"yml\", allowed formats "
       "are: custom-columns,custom-columns-file,go-template,go-template-file,json,jsonpath,"
       "jsonpath-as-json,jsonpath-file,name,template,templatefile,wide,yaml\n",
       1},
      {{"pods", "--bogus"},
       "error: unknown flag: --bogus\nSee 'tavorctl get --help' for usage.\n",
       1},
  };
  for (const auto& [args, err, code] : cases) {
    auto r = Get(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.code, code) << ::testing::PrintToString(args);
  }
}

// A manifest named by URL names the object to get; the reader's failures keep kubectl's texts
// (with -o name a refused status is one error line, a refused connection gets the connection text).
TEST_F(GetTest, ReadsManifestsNamedByURL) {
  // The manifest gives no namespace, so the -n flag decides the path of the request that follows.
  Reply manifest;
  manifest.body = "apiVersion: v1\nkind: Pod\nmetadata:\n  name: web\n";
  tf.Server().On("GET", "/app/pod.yaml", manifest);
  tf.Server().On("GET", "/api/v1/namespaces/demo/pods/web", Reply::JSON(Pod("web", "demo", {})));
  auto r = Get({"-f", "https://manifests.test/app/pod.yaml", "-n", "demo", "-o", "name"});
  EXPECT_EQ(r.out, "pod/web\n");
  EXPECT_EQ(r.err, "");
  // The same test server answers for the manifest's host and for the API. The log shows the
  // manifest being read first and then the object fetched by name, not as a list.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("GET /app/pod.yaml", "GET /api/v1/namespaces/demo/pods/web"));

  Reply busy;
  busy.code = 503;
  tf.Server().On("GET", "/busy.yaml", busy);
  tf.Server().On("GET", "/gone.yaml",
                 Reply::TransportError("dial tcp 10.0.0.1:80: connect: connection refused"));
  // URL -> standard error
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://manifests.test/busy.yaml",
       "error: unable to read URL \"http://manifests.test/busy.yaml\", server reported 503 Service "
       "Unavailable, status code=503\n"},
      {"http://10.0.0.1/gone.yaml",
       "The connection to the server 10.0.0.1 was refused - did you specify the right host or "
       "port?\n"},
      {"http://manifests.test:x/a.yaml",
       "error: the URL passed to filename \"http://manifests.test:x/a.yaml\" is not valid: parse "
       "\"http://manifests.test:x/a.yaml\": invalid port \":x\" after host\n"},
  };
  // The URL with the bad port fails while it is parsed, so that case needs no reply on the server.
  for (const auto& [url, err] : cases) {
    auto failed = Get({"-f", url, "-o", "name"});
    EXPECT_EQ(failed.err, err) << url;
    EXPECT_EQ(failed.code, 1) << url;
  }
  // Three tries a second apart for the busy server and the refused connection.
  EXPECT_EQ(tf.Clock().Slept(), std::chrono::seconds(4));
}

TEST_F(GetTest, OpenAPIColumnsWarnWhenTheServerPrints) {
  EXPECT_EQ(Get({"pods", "--use-openapi-print-columns"}).err,
            "Flag --use-openapi-print-columns has been deprecated, deprecated in favor of "
            "server-side printing\n"
            "warning: --use-openapi-print-columns requested, --server-print will be ignored\n"
            "No resources found in default namespace.\n");
  // With server printing turned off there is nothing left to ignore, so the warning goes away and
  // only the deprecation notice stays.
  EXPECT_EQ(Get({"pods", "--use-openapi-print-columns", "--server-print=false"}).err,
            "Flag --use-openapi-print-columns has been deprecated, deprecated in favor of "
            "server-side printing\n"
            "No resources found in default namespace.\n");
}

TEST_F(GetTest, CompletesResourceTypesThenNames) {
  tf.Server().On("GET", "/api/v1/namespaces/demo/pods",
                 Reply::JSON(PodList({Pod("web-1", "demo", std::chrono::seconds(1)),
                                      Pod("web-2", "demo", std::chrono::seconds(1)),
                                      Pod("db", "demo", std::chrono::seconds(1))})));
  // Each completion runs on a new command and keeps only standard output, where the candidates are
  // followed by a colon and the directive.
  auto complete = [&](std::vector<std::string> args) {
    return tf.Complete(NewCmdGet("tavorctl", tf.Factory(), tf.Streams()), args).out;
  };
  // args (the last is being completed) -> candidates and directive
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"d"}, "daemonsets.apps\ndeployments.apps\n:4\n"},
      {{"pods,se"}, "pods,secrets\npods,serviceaccounts\npods,services\n:4\n"},
      {{"pods", "-n", "demo", "web"}, "web-1\nweb-2\n:4\n"},
      {{"pods", "web-1", "-n", "demo", ""}, "web-2\ndb\n:4\n"},
      {{"pods/web-1", "-n", "demo", "pods/w"}, "pods/web-2\n:4\n"},
      {{"pods/web-1", "rep"}, "replicationcontrollers/\nreplicasets.apps/\n:6\n"},
  };
  // The expected texts hold several rules. A name already given is not offered again, and names
  // keep the server's order, so web-2 comes before db. A candidate repeats what was typed before
  // it, such as "pods," or "pods/". After a type/name argument, types are offered with a trailing
  // slash because a name must follow, and the directive differs there.
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(complete(args), want) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace tavor::cmd::get

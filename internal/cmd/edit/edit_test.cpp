/*
 * Runs the edit command from end to end, with a fake API server and a shell script in the editor's
 * place. A test registers server replies, calls Editor with the change the script is to make, and
 * calls Edit. It then compares the output, the requests sent and passes.log, the script's record
 * of each file it was handed. The log also tells Paths which temporary files existed, both for the
 * checks and for the cleanup in TearDown.
 */
#include "internal/cmd/edit/edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::edit {
namespace {

namespace fs = std::filesystem;
using kube::cmdtesting::Reply;
using kube::cmdtesting::RunResult;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kCMPath = "/api/v1/namespaces/default/configmaps/cm";

// A live object whose uid follows its name, so several can be served side by side. The
// managedFields entry is there so that a test can see it left out of the edited file.
json ConfigMap(const std::string& name, const std::string& value) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata",
           {{"name", name},
            {"namespace", "default"},
            {"uid", "uid-" + name},
            {"resourceVersion", "1"},
            {"managedFields", json::array({{{"manager", "kubectl-create"}}})}}},
          {"data", {{"a", value}}}};
}

// Runs edit with editor scripts: each test writes the shell script the "editor" runs on the
// file; every pass appends the file it was given to passes.log (with a line "=== <path>").
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tf.root_name = "tavorctl";
    // Process id and test name make the folder unique, so tests running in parallel processes do
    // not share a log or a pass counter.
    dir = fs::temp_directory_path() /
          ("edit-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Files the loop kept on purpose are named in the log; remove them too.
    for (const auto& path : Paths()) fs::remove(path);
    // Has to come after the loop above, since Paths reads passes.log from this folder. Removing a
    // file that is already gone is no error there.
    fs::remove_all(dir);
  }

  // `body` runs with $1 the file and $n the pass number (1, 2, ...).
  void Editor(const std::string& body) {
    // The file is the last argument, whatever came before it.
    std::string script =
        "#!/bin/sh\nfor last; do :; done; set -- \"$last\"\nn=$(cat '" + (dir / "count").string() +
        "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + (dir / "count").string() + "'\n" +
        "{ echo \"=== $1 $(stat -c %a \"$1\")\"; cat \"$1\"; } >> '" +
        (dir / "passes.log").string() + "'\n" + body + "\n";
    // The script logs the file before body runs, so passes.log shows what the editor was given and
    // not what it saved. The pass count lives in a file, so it continues across several Edit calls
    // in one test.
    auto path = dir / "editor.sh";
    std::ofstream(path) << script;
    fs::permissions(path, fs::perms::owner_all);
    editor = path.string();
  }

  RunResult Edit(const std::vector<std::string>& args) {
    // Stands in for the process environment: names other than TMPDIR and KUBE_EDITOR come back
    // empty, so the EDITOR of whoever runs the tests has no influence. The members are read when
    // the command asks, so a test may change editor or tmpdir between two runs.
    auto env = [this](const std::string& name) {
      if (name == "TMPDIR") return tmpdir;
      return name == "KUBE_EDITOR" ? editor : std::string();
    };
    return tf.RunCmd(NewCmdEdit(tf.Factory(), tf.Streams(), env), args);
  }

  // Gives an empty string when the log does not exist, which is how a test sees that the editor
  // never ran.
  std::string Log() {
    std::ifstream in(dir / "passes.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary files the editor was given, in order, and their modes.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      // Cuts the path out from between the marker and the mode. In "=== /tmp/a.yaml 600" the last
      // blank is at 15, so 11 characters from position 4 are taken. Searching from the end keeps a
      // path with blanks whole.
      if (line.starts_with("=== ")) paths.push_back(line.substr(4, line.rfind(' ') - 4));
    }
    return paths;
  }

  // Returns copies of the PATCH requests in the order they were sent, so tests can look at bodies
  // and headers without the GETs between them.
  std::vector<kube::rest::HTTPRequest> Patches() {
    std::vector<kube::rest::HTTPRequest> out;
    for (const auto& r : tf.Server().Requests()) {
      if (r.method == "PATCH") out.push_back(r);
    }
    return out;
  }

  TestFactory tf;
  fs::path dir;
  std::string editor;
  std::string tmpdir = fs::temp_directory_path().string();
};

TEST_F(EditTest, OneWordNamesNoObject) {
  Editor("true");
  // The TYPE/NAME form is refused like a bare type, and both before any request is made or any
  // editor starts.
  for (std::string arg : {"deployment", "deployment/demo"}) {
    auto r = Edit({arg});
    EXPECT_EQ(r.err, "error: the edit operation must specify a specific resource name\n");
    EXPECT_EQ(r.code, 1);
  }
  EXPECT_THAT(tf.Server().Calls(), IsEmpty());
  EXPECT_EQ(Log(), "");
}

TEST_F(EditTest, SavingWithoutChangeCancelsAndRemovesThePrivateFile) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  // The script body "true" does nothing, so the file is saved exactly as it was opened.
  Editor("true");
  // The first cm is the short name of the resource type, the second the name of the object.
  auto r = Edit({"cm", "cm"});
  EXPECT_EQ(r.err, "Edit cancelled, no changes made.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(tf.Server().Calls(), ElementsAre(std::string("GET ") + kCMPath));

  // The header, the object without its managed fields, a file only its owner can read, gone
  // afterwards.
  std::string log = Log();
  // The 600 at the front is the mode the script read with stat, followed at once by the file's
  // first line. This pins both the permissions and the exact header.
  EXPECT_THAT(log, HasSubstr(" 600\n# Please edit the object below. Lines beginning with a '#' "
                             "will be ignored,\n# and an empty file will abort the edit. If an "
                             "error occurs while saving this file will be\n# reopened with the "
                             "relevant failures.\n#\napiVersion: v1\ndata:\n  a: b\n"));
  EXPECT_THAT(log, Not(HasSubstr("managedFields")));
  // One pass only: an unchanged file ends the edit and is not opened again.
  ASSERT_EQ(Paths().size(), 1u);
  EXPECT_THAT(Paths()[0], StartsWith((fs::temp_directory_path() / "tavorctl-edit-").string()));
  EXPECT_TRUE(Paths()[0].ends_with(".yaml"));
  EXPECT_FALSE(fs::exists(Paths()[0]));
}

TEST_F(EditTest, AChangeIsSentAsTheStrategicMergePatchKubectlSends) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  tf.Server().On("PATCH", kCMPath, Reply::JSON(ConfigMap("cm", "c")));
  // The pattern is anchored at both ends, so it changes the data line and nothing else in the
  // file.
  Editor("sed -i 's/^  a: b$/  a: c/' \"$1\"");
  auto r = Edit({"cm", "cm", "--output-patch"});
  // The patch holds just the field that changed, not the whole object. With --output-patch it is
  // printed ahead of the result line.
  EXPECT_EQ(r.out, "Patch: {\"data\":{\"a\":\"c\"}}\nconfigmap/cm edited\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  auto patches = Patches();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, "{\"data\":{\"a\":\"c\"}}");
  EXPECT_THAT(patches[0].header.at("Content-Type"),
              ElementsAre("application/strategic-merge-patch+json"));
  // No validation flag was given, so the strict field validation in the query is the default.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre(std::string("GET ") + kCMPath,
                          std::string("PATCH ") + kCMPath +
                              "?fieldManager=kubectl-edit&fieldValidation=Strict"));
  EXPECT_FALSE(fs::exists(Paths()[0]));
}

TEST_F(EditTest, SeveralObjectsAreOneListAndUntouchedOnesAreSkipped) {
  tf.Server().On("GET", "/api/v1/namespaces/default/configmaps/one",
                 Reply::JSON(ConfigMap("one", "b")));
  tf.Server().On("GET", "/api/v1/namespaces/default/configmaps/two",
                 Reply::JSON(ConfigMap("two", "b")));
  // A List is no kind the server validates itself: whether it is a custom resource is asked.
  tf.Server().SetResources(
      "apiextensions.k8s.io/v1",
      {kube::cmdtesting::Resource("customresourcedefinitions", "CustomResourceDefinition", false)});
  // Only object two gets a PATCH reply, as object one must not be patched.
  tf.Server().On("PATCH", "/api/v1/namespaces/default/configmaps/two",
                 Reply::JSON(ConfigMap("two", "c")));
  // Only the second item's value changes.
  Editor(
      "awk '/^- apiVersion/{i++} {if (i == 2) sub(/a: b/, \"a: c\"); print}' \"$1\" > "
      "\"$1.new\" && mv \"$1.new\" \"$1\"");
  // The awk counter i goes up at each "- apiVersion" line, the start of a list item, so the
  // substitution applies while i is 2. The result is moved over the original path, where the
  // command reads it back.
  auto r = Edit({"cm", "one", "two"});
  EXPECT_EQ(r.err, "");
  // Each object of the list gets a line of its own, including the one left as it was.
  EXPECT_EQ(r.out, "configmap/one skipped\nconfigmap/two edited\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(Log(), HasSubstr("#\napiVersion: v1\nitems:\n- apiVersion: v1\n"));
  EXPECT_THAT(Log(), HasSubstr("kind: List\nmetadata: {}\n"));
  ASSERT_EQ(Patches().size(), 1u);
}

// The first pass saves c, the server answers 422, and the file is opened again with the causes in
// its header. In the second pass n is 2, so the script changes nothing. Saving the reopened file
// unchanged is taken as giving up.
TEST_F(EditTest, AnInvalidChangeReopensWithTheReasonsUntilTheUserGivesUp) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  tf.Server().On("PATCH", kCMPath,
                 Reply::Status(422, "Invalid", "ConfigMap \"cm\" is invalid",
                               {{"name", "cm"},
                                {"kind", "ConfigMap"},
                                {"causes", json::array({{{"reason", "FieldValueInvalid"},
                                                         {"message", "Invalid value: \"c\""},
                                                         {"field", "data.a"}}})}}));
  // First pass: a change the server refuses; second pass: saved as it was.
  Editor("if [ $n = 1 ]; then sed -i 's/^  a: b$/  a: c/' \"$1\"; fi");
  auto r = Edit({"cm", "cm"});
  ASSERT_EQ(Paths().size(), 2u);
  // The kept copy is the second file, the one named in the message, and the exit code is 1 because
  // the user's change was never applied.
  EXPECT_EQ(r.err,
            "error: configmaps \"cm\" is invalid\nA copy of your changes has been stored to \"" +
                Paths()[1] + "\"\nerror: Edit cancelled, no valid changes were saved.\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(Log(),
              HasSubstr("# reopened with the relevant failures.\n#\n"
                        "# configmaps \"cm\" was not valid:\n"
                        "# * data.a: Invalid value: \"c\"\n#\napiVersion: v1\ndata:\n  a: c\n"));
  // The first file made way for the second, which holds the user's work.
  EXPECT_FALSE(fs::exists(Paths()[0]));
  // Left on disk by the command on purpose; TearDown finds it through the log and removes it.
  EXPECT_TRUE(fs::exists(Paths()[1]));
}

TEST_F(EditTest, AnEmptiedFileFailsValidationAndIsReopened) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  // Truncates the file to nothing on every pass, so the second save brings no change over the
  // first and the edit ends there.
  Editor(": > \"$1\"");
  auto r = Edit({"cm", "cm"});
  ASSERT_EQ(Paths().size(), 2u);
  EXPECT_EQ(r.err,
            "error: configmaps \"cm\" is invalid\nA copy of your changes has been stored to \"" +
                Paths()[1] + "\"\nerror: Edit cancelled, no valid changes were saved.\n");
  // The reason line has the same shape as a server cause, with <nil> where the field path would
  // stand.
  EXPECT_THAT(Log(),
              HasSubstr("# configmaps \"cm\" was not valid:\n# * <nil>: Invalid value: "
                        "\"The edited file failed validation\": invalid object to validate\n"));
  // Refused before anything was sent: the complaint comes from validation on this side, not from a
  // server reply.
  EXPECT_THAT(Patches(), IsEmpty());
}

// The counterpart of the test above: with validation switched off, an emptied file is taken as a
// wish to stop. The exit code is 0 and no copy is kept.
TEST_F(EditTest, WithValidationOffAnEmptiedFileCancelsTheEdit) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  Editor(": > \"$1\"");
  for (std::string flag : {"--validate=false", "--validate=ignore"}) {
    auto r = Edit({"cm", "cm", flag});
    EXPECT_EQ(r.err, "Edit cancelled, saved file was empty.\n");
    EXPECT_EQ(r.code, 0);
    // The log grows over both runs, so the last path belongs to the run just made.
    EXPECT_FALSE(fs::exists(Paths().back()));
  }
  // One pass for each flag value, which shows that the file was not reopened.
  EXPECT_EQ(Paths().size(), 2u);
  EXPECT_THAT(Patches(), IsEmpty());
}

TEST_F(EditTest, TheTemporaryDirectoryComesFromTMPDIR) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  Editor("true");
  // A regular file where a folder is expected, to get "not a directory" as distinct from "no such
  // file or directory".
  std::ofstream(dir / "plain") << "x";
  struct Case {
    std::string tmpdir;
    // The file name contains digits that vary from run to run, so the message is matched as a
    // pattern. MatchesRegex compares the whole text, hence the escaped dots and the final line
    // feed.
    std::string err;  // a regular expression
    int code;
  };
  const Case cases[] = {
      {"", "Edit cancelled, no changes made\\.\n", 0},
      {(dir / "missing").string(),
       "error: open " + (dir / "missing").string() +
           "/tavorctl-edit-[0-9]+\\.yaml: no such file or directory\n",
       1},
      {(dir / "plain").string(),
       "error: open " + (dir / "plain").string() +
           "/tavorctl-edit-[0-9]+\\.yaml: not a directory\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    // Takes effect at the next Edit, whose environment function reads this member.
    tmpdir = c.tmpdir;
    auto r = Edit({"cm", "cm"});
    EXPECT_THAT(r.err, MatchesRegex(c.err));
    EXPECT_EQ(r.code, c.code);
  }
  // Only the first case reached the editor, with a file in /tmp.
  ASSERT_EQ(Paths().size(), 1u);
  EXPECT_THAT(Paths()[0], StartsWith("/tmp/tavorctl-edit-"));
}

TEST_F(EditTest, JSONHasNoHeaderAndTheEditorCommandLineIsSplitAtBlanks) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  Editor("true");
  // If the value were taken as one program name, no such file would exist and the launch would
  // fail. The script picks its last argument as the file.
  editor += " --some-flag";  // the script ignores its extra argument
  auto r = Edit({"cm", "cm", "-o", "json"});
  EXPECT_EQ(r.err, "Edit cancelled, no changes made.\n");
  // JSON has no comment syntax, so the opening brace follows the mode line directly, with no
  // header between.
  EXPECT_THAT(Log(), HasSubstr(" 600\n{\n    \"apiVersion\": \"v1\","));
  EXPECT_TRUE(Paths()[0].ends_with(".json"));
}

TEST_F(EditTest, EditorFailuresAndBadFlags) {
  tf.Server().On("GET", kCMPath, Reply::JSON(ConfigMap("cm", "b")));
  // The editor starts but ends with a failure status. This gives another message than an editor
  // that cannot be started, and the temporary file is removed.
  Editor("exit 3");
  auto r = Edit({"cm", "cm"});
  EXPECT_EQ(r.err, "error: there was a problem with the editor \"" + editor + "\"\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(Paths()[0]));

  editor = "no-such-editor-anywhere";
  r = Edit({"cm", "cm"});
  EXPECT_EQ(r.err, "error: unable to launch the editor \"no-such-editor-anywhere\"\n");

  // The editor is still the one that cannot be launched, yet the error is about the flag: options
  // are checked before any editor is started.
  r = Edit({"cm", "cm", "--subresource=scale"});
  EXPECT_EQ(r.err, "error: invalid subresource value: \"scale\". Must be one of [status]\n");
  EXPECT_EQ(r.code, 1);
}

}  // namespace
}  // namespace tavor::cmd::edit

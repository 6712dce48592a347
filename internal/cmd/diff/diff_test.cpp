/*
 * Checks the diff command at two levels. DiffProgram::Command and MaskSecretData are called
 * directly. Whole runs go through DiffTest::Diff, which writes the manifest, points TMPDIR at a
 * folder of its own and runs the command against the fake server in tf. The tests put small shell
 * scripts in place of the diff program through KUBECTL_EXTERNAL_DIFF, so what the program was
 * given comes back in the captured output. Server replies and the variable have to be set before
 * Diff is called, and TempEntries is read after it.
 */
#include "internal/cmd/diff/diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::diff {
namespace {

namespace fs = std::filesystem;
using kube::cmdtesting::Reply;
using kube::cmdtesting::TestFactory;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer, not a copy of the name, so the name must outlive the object; the callers
  // here pass string literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again instead of being left behind with some
  // value. Nested objects for the same name unwind in reverse order, each putting back what it
  // found.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DiffProgramTest, CommandLine) {
  {
    ScopedEnv env("KUBECTL_EXTERNAL_DIFF", "");
    EXPECT_THAT(DiffProgram::Command("L", "M"), ElementsAre("diff", "-u", "-N", "L", "M"));
  }
  // Split at single blanks; pieces other than plain words (a path, a quote, an empty piece
  // between two blanks, shell syntax) are dropped, and no shell ever sees them.
  ScopedEnv env("KUBECTL_EXTERNAL_DIFF", "meld -r a/b  --x=1 'q' ;rm -Z");
  // The text splits into meld, -r, a/b, an empty piece, --x=1, 'q', ;rm and -Z; the plain words
  // -r, --x=1 and -Z survive. The two folders come straight after the program name, ahead of the
  // kept options, which is why the scripts below read the folders as $1 and $2 and the first
  // option as $3.
  EXPECT_THAT(DiffProgram::Command("L", "M"), ElementsAre("meld", "L", "M", "-r", "--x=1", "-Z"));
}

// A key on both sides with equal values gets the same mask twice, so it yields no difference line.
// Different values get "(before)" and "(after)" so that the line still differs. A key on one side
// needs no suffix, since its presence alone shows in the diff.
TEST(MaskSecretDataTest, ShowsOnlyWhatChanged) {
  json from = {{"data", {{"same", "YQ=="}, {"changed", "Yg=="}, {"removed", "Yw=="}}},
               {"stringData", {{"plain", "kept"}}}};
  json to = {{"data", {{"same", "YQ=="}, {"changed", "Yx=="}, {"added", "ZA=="}}}};
  MaskSecretData(from, to);
  EXPECT_EQ(from["data"], json({{"same", "***"}, {"changed", "*** (before)"}, {"removed", "***"}}));
  EXPECT_EQ(to["data"], json({{"same", "***"}, {"changed", "*** (after)"}, {"added", "***"}}));
  EXPECT_EQ(from["stringData"]["plain"], "kept");

  // The last-applied annotation holds the values too; other annotations stay.
  const std::string last_applied = "kubectl.kubernetes.io/last-applied-configuration";
  from = {{"metadata",
           {{"annotations", {{last_applied, "{\"stringData\":{\"p\":\"old\"}}"}, {"a", "1"}}}}}};
  to = {{"metadata",
         {{"annotations", {{last_applied, "{\"stringData\":{\"p\":\"new\"}}"}, {"a", "1"}}}}}};
  // The annotation follows the same rule as a data key: the two manifests differ (old, new), so
  // the masks carry the suffixes, while annotation "a" passes through on both sides.
  MaskSecretData(from, to);
  EXPECT_EQ(from["metadata"]["annotations"], json({{last_applied, "*** (before)"}, {"a", "1"}}));
  EXPECT_EQ(to["metadata"]["annotations"], json({{last_applied, "*** (after)"}, {"a", "1"}}));

  // A default-constructed json is null, which stands for an absent object. Masking must leave it
  // null, or the missing side would turn into an object of its own.
  json absent;  // a new Secret: nothing live
  json created = {{"data", {{"k", "dg=="}}}};
  MaskSecretData(absent, created);
  EXPECT_TRUE(absent.is_null());
  EXPECT_EQ(created["data"]["k"], "***");
}

class DiffTest : public ::testing::Test {
 protected:
  // The tests of this fixture share one path, so whatever an interrupted run left there is cleared
  // before the folder is made anew.
  void SetUp() override {
    tf.root_name = "tavorctl";
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }

  // Runs the command in namespace demo. The word m.yaml in args is swapped for the full path of
  // the manifest just written, so tests can use the short name.
  kube::cmdtesting::RunResult Diff(std::vector<std::string> args, const std::string& manifest) {
    std::ofstream(tmp + "/m.yaml") << manifest;
    args.insert(args.end(), {"-n", "demo"});
    for (auto& a : args) {
      if (a == "m.yaml") a = tmp + "/m.yaml";
    }
    // TMPDIR points at a subfolder that holds nothing else. The manifest and the scripts sit one
    // level up, so TempEntries counts just what the command left. The variable stays set until
    // RunCmd has returned.
    ScopedEnv env("TMPDIR", tmp + "/t");
    fs::create_directories(tmp + "/t");
    return tf.RunCmd(NewCmdDiff(tf.Factory(), tf.Streams()), args);
  }
  // What is left of the temporary folders.
  size_t TempEntries() { return std::distance(fs::directory_iterator(tmp + "/t"), {}); }

  TestFactory tf;
  const std::string tmp = ::testing::TempDir() + "diff_test";
};

const char* kManifest = "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: a}\ndata: {k: new}\n";

// The live state differs from kManifest in data.k (old against new). The resourceVersion and
// managedFields are there to be checked: the first must come back in the patch, the second must
// not appear in the output.
json LiveConfigMap() {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata",
           {{"name", "a"},
            {"namespace", "demo"},
            {"resourceVersion", "5"},
            {"managedFields", json::array({{{"manager", "x"}}})}}},
          {"data", {{"k", "old"}}}};
}

// The external program sees the two folders; each holds the object's file, the live one as it
// is, the merged one as the dry-run patch returned it, neither with managed fields.
TEST_F(DiffTest, WritesBothVersionsRunsTheProgramAndRemovesTheFolders) {
  // For each folder the script prints the file's mode (the first ten characters of its ls -l line;
  // tail skips the total line) and its content, then the third argument. It ends with 1, the
  // status that means "differences".
  const std::string script = tmp + "/show.sh";
  std::ofstream(script)
      << "#!/bin/sh\nfor d in \"$1\" \"$2\"; do ls -l \"$d\" | tail -1 | cut -c1-10;"
         " cat \"$d\"/*; done\necho \"args: $3\"\nexit 1\n";
  // The program lookup accepts only files with execute permission, which a newly written file
  // lacks.
  fs::permissions(script, fs::perms::owner_all);
  // The script's path contains slashes and is still used, because the plain-word filter applies to
  // the pieces after the program name.
  ScopedEnv env("KUBECTL_EXTERNAL_DIFF", script + " -x");

  json merged = LiveConfigMap();
  merged["data"]["k"] = "new";
  tf.Server().On("GET", "/api/v1/namespaces/demo/configmaps/a", Reply::JSON(LiveConfigMap()));
  tf.Server().On("PATCH", "/api/v1/namespaces/demo/configmaps/a", Reply::JSON(merged));
  auto r = Diff({"-f", "m.yaml"}, kManifest);
  // Status 1 passes through as the exit code with nothing on the error stream: finding differences
  // is a result, not a failure.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "-rwx------\napiVersion: v1\ndata:\n  k: old\nkind: ConfigMap\nmetadata:\n  name: a\n"
            "  namespace: demo\n  resourceVersion: \"5\"\n"
            "-rwx------\napiVersion: v1\ndata:\n  k: new\nkind: ConfigMap\nmetadata:\n  name: a\n"
            "  namespace: demo\n  resourceVersion: \"5\"\nargs: -x\n");
  EXPECT_EQ(TempEntries(), 0u);
  // A dry-run patch tied to the version read, under the client-side apply manager.
  EXPECT_THAT(tf.Server().Calls(),
              ElementsAre("GET /api/v1/namespaces/demo/configmaps/a",
                          "PATCH /api/v1/namespaces/demo/configmaps/a?dryRun=All&fieldManager="
                          "kubectl-client-side-apply"));
  auto patch = json::parse(tf.Server().Requests().back().body);
  EXPECT_EQ(patch["metadata"]["resourceVersion"], "5");
}

// An applied Secret that pruning would delete shows as removed, its values (and its last-applied
// manifest) masked as every other Secret diff masks them.
TEST_F(DiffTest, PrunedSecretsAreMasked) {
  // Prints the first folder alone, the live side. An object to be pruned has no merged version, so
  // that is where its content has to show.
  const std::string script = tmp + "/cat.sh";
  std::ofstream(script) << "#!/bin/sh\ncat \"$1\"/*\n";
  fs::permissions(script, fs::perms::owner_all);
  ScopedEnv env("KUBECTL_EXTERNAL_DIFF", script);
  json merged = LiveConfigMap();
  merged["data"]["k"] = "new";
  tf.Server().On("GET", "/api/v1/namespaces/demo/configmaps/a", Reply::JSON(LiveConfigMap()));
  tf.Server().On("PATCH", "/api/v1/namespaces/demo/configmaps/a", Reply::JSON(merged));
  // Meets the conditions for pruning: it carries the last-applied annotation, lives in the
  // namespace the manifest touches, and is not among the manifest's objects.
  json secret = {{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata",
                  {{"name", "old"},
                   {"namespace", "demo"},
                   {"uid", "u1"},
                   {"annotations", {{"kubectl.kubernetes.io/last-applied-configuration", "{}"}}}}},
                 {"data", {{"password", "czNjcmV0"}}}};
  tf.Server().On("GET", "/api/v1/namespaces/demo/secrets",
                 Reply::JSON({{"apiVersion", "v1"},
                              {"kind", "SecretList"},
                              {"metadata", json::object()},
                              {"items", {secret}}}));
  // An allowlist entry has three parts, group/version/kind; "core" names the group served under
  // /api/v1. With Secret as the one kind listed, a single list request needs a reply.
  auto r = Diff({"-f", "m.yaml", "--prune", "--prune-allowlist", "core/v1/Secret"}, kManifest);
  // The quotes belong to the YAML: a plain scalar cannot begin with an asterisk, which introduces
  // an alias. There is no "(before)" because the merged side is absent.
  EXPECT_THAT(r.out, HasSubstr("data:\n  password: '***'\n"));
  EXPECT_THAT(r.out, HasSubstr("kubectl.kubernetes.io/last-applied-configuration: '***'\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("czNjcmV0")));
  EXPECT_EQ(TempEntries(), 0u);
}

// Failures must end with 2, since 1 already means that differences were found. The cases fail at
// different stages: reading the live object, arguments, flags, the prune allowlist and the diff
// program itself.
TEST_F(DiffTest, ErrorsExitWithTwoAndLeaveNothingBehind) {
  tf.Server().On("GET", "/api/v1/namespaces/demo/configmaps/a",
                 Reply::Status(500, "InternalError", "boom"));
  auto r = Diff({"-f", "m.yaml"}, kManifest);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Error from server (InternalError): boom\n");
  EXPECT_EQ(TempEntries(), 0u);

  r = Diff({"-f", "m.yaml", "x"}, kManifest);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: Unexpected args: [x]\nSee 'tavorctl diff -h' for help and examples\n");

  r = Diff({"--bogus"}, kManifest);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("unknown flag: --bogus\nSee 'tavorctl diff -h'"));

  // "v1/ConfigMap" has two parts where three are required, so it is refused, not read as a core
  // kind.
  r = Diff({"-f", "m.yaml", "--prune", "--prune-allowlist", "v1/ConfigMap"}, kManifest);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "error: invalid GroupVersionKind format: v1/ConfigMap, please follow "
            "<group/version/kind>\n");

  // The diff program failing otherwise than with 1 (which means "differences").
  ScopedEnv env("KUBECTL_EXTERNAL_DIFF", "ls --no-such-option");
  // Object b does not exist on the server, so its dry run is a POST to the collection instead of a
  // PATCH.
  tf.Server().On("GET", "/api/v1/namespaces/demo/configmaps/b",
                 Reply::NotFound("configmaps", "", "b"));
  tf.Server().On("POST", "/api/v1/namespaces/demo/configmaps", Reply::JSON(LiveConfigMap()));
  r = Diff({"-f", "m.yaml"}, "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: b}\n");
  // A substring match, because ls writes its own complaint to the same stream first. The message
  // names the program without its arguments.
  EXPECT_THAT(r.err, HasSubstr("error: failed to run \"ls\": exit status 2\n"));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(TempEntries(), 0u);

  // The variable is split at single spaces only: a leading blank leaves no program name, and a
  // tab stays part of the name (quoted as Go quotes it).
  for (auto [value, message] : std::vector<std::pair<std::string, std::string>>{
           {" ", "error: failed to run \"\": exec: no command\n"},
           {" diff -u", "error: failed to run \"\": exec: no command\n"},
           {"\tdiff", "error: failed to run \"\\tdiff\": executable file not found in $PATH\n"},
       }) {
    // Hides the outer "ls" value for one pass of the loop and restores it at the end of the pass.
    // The replies registered for b above serve these runs too.
    ScopedEnv blank("KUBECTL_EXTERNAL_DIFF", value);
    r = Diff({"-f", "m.yaml"}, "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: b}\n");
    EXPECT_EQ(r.err, message) << value;
    EXPECT_EQ(r.code, 2) << value;
  }
}

}  // namespace
}  // namespace tavor::cmd::diff

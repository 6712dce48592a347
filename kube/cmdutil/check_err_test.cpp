/*
 * Drives CheckErr from an error to the captured text and exit status without ending the process.
 * Small builders make server and no-match errors, tables pair each error with the exact output
 * expected, and Handle runs the handler on each one. The handler's hooks are shared by the whole
 * process, so a test has to put back what it installs before its local variables go away.
 */
#include "kube/cmdutil/check_err.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kube/api/errors.h"
#include "kube/util/log.h"

namespace kube::cmdutil {
namespace {

struct Captured {
  std::string message;
  // Stays at -1 when the exit function was not called, which none of the expected statuses equals.
  int code = -1;
};

// Runs the handler in-process with the exit function and the error stream replaced.
Captured Handle(const Error& err) {
  std::ostringstream stream;
  Captured c;
  SetFatalErrorStream(&stream);
  // Recording the status and returning, instead of exiting, is what lets CheckErr come back with
  // true.
  SetExitFunc([&](int code) { c.code = code; });
  EXPECT_TRUE(CheckErr(err));
  // Has to run before this function returns: the installed stream and the lambda both refer to
  // locals. It leaves the hint function in place, which the hint test relies on.
  DefaultBehaviorOnFatal();
  c.message = stream.str();
  return c;
}

// Inside this namespace the function hides the type of the same name, so the tests below write
// kube::Status when they mean the type.
Error Status(int code, std::string reason, std::string message,
             std::optional<api::StatusDetails> details = {}) {
  auto s = std::make_shared<api::StatusError>();
  // The handler chooses its wording from the reason, message and details; the numeric code makes
  // no difference to the output.
  s->code = code;
  s->status = "Failure";
  s->reason = std::move(reason);
  s->message = std::move(message);
  s->details = std::move(details);
  return Error(s);
}

// Leaves the kind mark unset, so CheckErr takes the "doesn't have a resource type" wording. Empty
// group or version strings select its shorter forms.
Error NoMatch(std::string group, std::string version, std::string resource) {
  auto e = std::make_shared<api::NoMatchError>();
  e->group = std::move(group);
  e->version = std::move(version);
  e->resource = std::move(resource);
  return Error(e);
}

// The builder's error for a manifest whose apiVersion and kind the server does not serve.
Error KindNoMatch() {
  auto e = std::make_shared<api::NoMatchError>();
  e->group = "example.com";
  e->version = "v1";
  e->resource = "Foo";
  // This mark keeps CheckErr away from the wording for typed resource names, so the wrapped
  // message is printed with "error: " in front.
  e->kind = true;
  return Error(e).Wrap("resource mapping not found for name: \"x\"");
}

TEST(CheckErrTest, MessageForms) {
  api::StatusDetails named;
  named.name = "web";
  named.kind = "Deployment";
  // Each cause is given as reason, message, field, but prints as field, then message. The first
  // two are identical on purpose: three causes must come out as two bullets.
  named.causes = {{"FieldValueRequired", "Required value", "spec.template"},
                  {"FieldValueRequired", "Required value", "spec.template"},
                  {"FieldValueInvalid", "Invalid value: 0", "spec.replicas"}};
  // With no kind or name the general "The request is invalid" opening is used, and the single
  // cause follows on the same line.
  api::StatusDetails one_cause;
  one_cause.causes = {{"FieldValueRequired", "Required value", "metadata.name"}};
  // Details that are present but empty take another branch than no details at all; both must end
  // in the same message.
  api::StatusDetails bare;

  // Each row holds a label, the error, the exact output with its final line feed, and the exit
  // status. The comparison is exact, so the space before the line feed in the bulleted forms
  // counts.
  const std::vector<std::tuple<std::string, Error, std::string, int>> cases = {
      {"plain", Error::New("boom"), "error: boom\n", 1},
      {"already prefixed", Error::New("error: boom"), "error: boom\n", 1},
      {"multi-line text", Error::New("unknown flag: --x\nSee 'tavorctl --help' for usage."),
       "error: unknown flag: --x\nSee 'tavorctl --help' for usage.\n", 1},
      {"not found", Status(404, "NotFound", "pods \"web\" not found"),
       "Error from server (NotFound): pods \"web\" not found\n", 1},
      {"no reason", Status(500, "", "internal"), "Error from server: internal\n", 1},
      {"unauthorized", Status(401, "Unauthorized", "Unauthorized"),
       "error: You must be logged in to the server (Unauthorized)\n", 1},
      {"invalid, named, causes", Status(422, "Invalid", "bad", named),
       "The Deployment \"web\" is invalid: \n* spec.template: Required value\n* spec.replicas: "
       "Invalid value: 0\n",
       1},
      {"invalid, one cause", Status(422, "Invalid", "bad", one_cause),
       "The request is invalid: metadata.name: Required value\n", 1},
      {"invalid, message only", Status(422, "Invalid", "the object is bad", bare),
       "The request is invalid: the object is bad\n", 1},
      {"invalid, no details", Status(422, "Invalid", "the object is bad"),
       "The request is invalid: the object is bad\n", 1},
      {"config, one",
       Error::Make<api::ClientConfigError>(std::vector<std::string>{"region not found"}),
       "Error in configuration: region not found\n", 1},
      {"config, several",
       Error::Make<api::ClientConfigError>(std::vector<std::string>{"no access key", "no region"}),
       "Error in configuration: \n* no access key\n* no region\n", 1},
      {"no match, group and version", NoMatch("apps", "v9", "deployments"),
       "the server doesn't have a resource type \"deployments\" in group \"apps\" and version "
       "\"v9\"\n",
       1},
      {"no match, group", NoMatch("apps", "", "foo"),
       "the server doesn't have a resource type \"foo\" in group \"apps\"\n", 1},
      {"no match, version", NoMatch("", "v2", "foo"),
       "the server doesn't have a resource type \"foo\" in version \"v2\"\n", 1},
      {"no match", NoMatch("", "", "foo"), "the server doesn't have a resource type \"foo\"\n", 1},
      {"no match for a manifest's kind keeps its wording", KindNoMatch(),
       "error: resource mapping not found for name: \"x\": no matches for kind \"Foo\" in version "
       "\"example.com/v1\"\n",
       1},
      {"aggregate of one", *NewAggregate({Status(404, "NotFound", "gone")}),
       "Error from server (NotFound): gone\n", 1},
      {"aggregate", *NewAggregate({Error::New("first"), Status(409, "AlreadyExists", "exists")}),
       "first\nError from server (AlreadyExists): exists\n", 1},
      // Only the outer aggregate of one is opened: the one inside prints without a prefix.
      {"aggregate of one inside an aggregate of one",
       *NewAggregate({*NewAggregate({Error::New("error parsing x.yaml: bad")})}),
       "error parsing x.yaml: bad\n", 1},
      {"plain error in an aggregate of one", *NewAggregate({Error::New("bad")}), "error: bad\n", 1},
      // An aggregate inside a longer one keeps its grouping on its line.
      {"aggregate inside an aggregate",
       *NewAggregate({Error::New("first"), *NewAggregate({Error::New("a"), Error::New("b")})}),
       "first\n[a, b]\n", 1},
      {"exit status", Error::Make<ExitStatusError>("exit status 2", 2), "exit status 2\n", 2},
      {"exit sentinel", ErrExit(), "", 1},
      {"unexpected object", Error::Make<api::UnexpectedObjectError>("kind Foo"),
       "Server returned an unexpected response: unexpected object: kind Foo\n", 1},
      {"refused",
       Error::Make<api::TransportError>(
           "GET", "https://k.example:6443/api", "k.example:6443",
           Error::New("dial tcp 10.0.0.1:6443: connect: connection refused")),
       "The connection to the server k.example:6443 was refused - did you specify the right host "
       "or port?\n",
       1},
      {"transport",
       Error::Make<api::TransportError>("GET", "https://k.example/api", "k.example",
                                        Error::New("tls: bad certificate")),
       "Unable to connect to the server: tls: bad certificate\n", 1},
      {"usage", NewUsageError("tavorctl get", "Required resource not specified."),
       "error: Required resource not specified.\nSee 'tavorctl get -h' for help and examples\n", 1},
  };
  for (const auto& [name, err, message, code] : cases) {
    Captured c = Handle(err);
    // The label is streamed so that a failing row can be told from the others.
    EXPECT_EQ(c.message, message) << name;
    EXPECT_EQ(c.code, code) << name;
  }
}

// kubectl ends on some failures with a klog fatal line instead of an error message.
TEST(CheckErrTest, FatalLogErrorsPrintAsKlogLines) {
  // Wrapped in an aggregate of one to show that the aggregate is opened before the log error is
  // looked for.
  Captured c = Handle(*NewAggregate(
      {Error::Make<log::FatalLogError>("Field {.x} is unsortable", "sorter.go", 375)}));
  EXPECT_EQ(c.code, 1);
  // A klog header has the time and a thread id between the severity letter and the file name.
  // Those change from run to run, so only the two ends of the line are checked.
  EXPECT_TRUE(c.message.starts_with("F")) << c.message;
  EXPECT_TRUE(c.message.ends_with(" sorter.go:375] Field {.x} is unsortable\n")) << c.message;
}

TEST(CheckErrTest, NoErrorDoesNothing) {
  int calls = 0;
  // Replaces the whole behaviour, so nothing is printed and no exit function is called; only the
  // number of fatal calls is counted.
  BehaviorOnFatal([&](const std::string&, int) { ++calls; });
  EXPECT_FALSE(CheckErr(kube::Status{}));
  EXPECT_FALSE(CheckErr(kube::Result<int>(3)));
  // The only one of the three checks that carries an error, so the counter must end at 1: both
  // successes have to return before reaching the fatal function.
  EXPECT_TRUE(CheckErr(kube::Result<int>(std::unexpected(Error::New("x")))));
  DefaultBehaviorOnFatal();
  EXPECT_EQ(calls, 1);
}

// The hint goes on its own line after whichever message form the error takes, only for the
// errors the hint function recognises, and never after the silent exit.
TEST(CheckErrTest, HintFollowsTheMessage) {
  const Error known = Error::New("region not found");
  // Matches this particular error and not its text. The "not recognised" row repeats the same
  // words in a new error and must get no hint, while the transport row shows that a match is also
  // found through the cause.
  SetErrorHintFunc([&](const Error& err) {
    return err.Is(known) ? std::string("Set the region.") : std::string();
  });
  const std::vector<std::tuple<std::string, Error, std::string>> cases = {
      {"plain", known, "error: region not found\nSet the region.\n"},
      {"wrapped in a transport error",
       Error::Make<api::TransportError>("GET", "https://k.example/api", "k.example", known),
       "Unable to connect to the server: region not found\nSet the region.\n"},
      {"not recognised", Error::New("region not found"), "error: region not found\n"},
      {"exit sentinel", ErrExit(), ""},
  };
  for (const auto& [name, err, message] : cases) EXPECT_EQ(Handle(err).message, message) << name;
  // The lambda refers to the local error above, so it must be removed before the test ends, and
  // later tests must see no hints.
  SetErrorHintFunc(nullptr);
}

}  // namespace
}  // namespace kube::cmdutil

/*
 * Runs whole command lines in-process through the root command and checks the output, error text
 * and exit status they leave. CommandRun builds a new root over string streams, swaps the
 * process-wide fatal error handling, and undoes the swap before the assertions read its fields.
 * The program name set through help::InitNames is process-wide too, so a test that changes it sets
 * it back to tavorctl for the tests after it. The last two tests drive WarningWriter directly,
 * without a command.
 */
#include "internal/cmd/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cmd/help/help.h"
#include "internal/cmd/warning_writer.h"
#include "kube/cmdutil/check_err.h"
#include "kube/rest/warnings.h"

namespace tavor::cmd {
namespace {

// Runs one command line in-process with the fatal handler's exit replaced.
struct CommandRun {
  kube::TestIOStreams io;
  int code = 0;
  std::string out, err;

  // The run happens entirely in the constructor, so a CommandRun is a finished result. `extend`
  // can add commands to the root before the command line is executed.
  explicit CommandRun(std::vector<std::string> args,
                      std::function<void(cli::Command&)> extend = {}) {
    auto root = NewCommand(CtlOption{{}, io.streams});
    if (extend) extend(*root);
    // Stays -1 unless the exit function is called, which tells a fatal error apart from a normal
    // return.
    int exit_code = -1;
    kube::cmdutil::SetFatalErrorStream(&io.err);
    // This replacement returns instead of ending the process, so Execute comes back even after a
    // fatal error. The recorded status then takes the place of its return value.
    kube::cmdutil::SetExitFunc([&](int c) { exit_code = c; });
    code = Execute(*root, args);
    if (exit_code >= 0) code = exit_code;
    // The replaced exit function refers to a local of this constructor, so it has to be undone
    // before the constructor returns.
    kube::cmdutil::DefaultBehaviorOnFatal();
    kube::rest::SetDefaultWarningHandler(nullptr);
    out = io.out.str();
    err = io.err.str();
  }
};

TEST(RootTest, NoArgumentsPrintsTheRootHelp) {
  help::InitNames("tavorctl");
  CommandRun r({});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with(
      "tavorctl controls the Tavor manager.\n\n Find more information at: https://"))
      << r.out;
  // The name column is as wide as the longest sub-command name, so only the order is fixed.
  EXPECT_NE(r.out.find("\nSystem Commands:\n  version   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   Prints tavorctl build version information\n"), std::string::npos)
      << r.out;
  // The three trailing spaces match a row of a command list, not the "[options]" of the usage
  // line, which must still be there.
  EXPECT_EQ(r.out.find("options   "), std::string::npos)
      << "options is filtered from the command lists";
  EXPECT_EQ(r.out.find("completion   "), std::string::npos);
  EXPECT_NE(r.out.find("Usage:\n  tavorctl [flags] [options]\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(RootTest, VersionIsTheSameInBothNamingModes) {
  // The second name has a directory, the plugin prefix and an .exe suffix; the version line has to
  // read the same for both.
  for (const char* argv0 : {"tavorctl", "/x/kubectl-tavor.exe"}) {
    help::InitNames(argv0);
    CommandRun r({"version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "kubectl-tavor version: v0.1.3\n");
  }
  help::InitNames("tavorctl");
}

TEST(RootTest, PluginNamingShowsInHelpAndUsage) {
  help::InitNames("/plugins/kubectl-tavor");
  CommandRun r({"version", "--help"});
  // The output is already captured in r, so the name can be put back before the check, and a
  // failing check can't leak the plugin name into later tests.
  help::InitNames("tavorctl");
  EXPECT_EQ(r.out,
            "Prints kubectl tavor build version information\n\n"
            "Usage:\n  kubectl-tavor version [flags] [options]\n\n"
            "Use \"kubectl-tavor options\" for a list of global command-line options (applies to "
            "all commands).\n");
}

TEST(RootTest, OptionsListsTheInheritedFlagsSortedByName) {
  CommandRun r({"options"});
  std::vector<std::string> heads;
  // Collects the text before '=' from each flag heading. A heading follows a newline and four
  // spaces, hence the 5: "\n    --region=" yields "--region". Description lines start with a tab
  // and so don't match, and the search resumes at the colon that follows.
  for (size_t pos = 0; (pos = r.out.find("\n    ", pos)) != std::string::npos;) {
    size_t end = r.out.find(':', pos);
    heads.push_back(r.out.substr(pos + 5, r.out.find('=', pos) - pos - 5));
    pos = end;
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"--access-key-id", "--access-key-secret",
                                             "--log-flush-frequency", "-n, --namespace", "--region",
                                             "-s, --server", "--sts-token", "-v, --v", "--vmodule",
                                             "--warnings-as-errors"}));
  EXPECT_TRUE(r.out.starts_with(
      "The following options can be passed to any command:\n\n    --access-key-id='':\n"
      "\tOrbis Cloud Access Key Id \n\n"));
  EXPECT_NE(r.out.find("    --log-flush-frequency=5s:\n"), std::string::npos);
  EXPECT_NE(r.out.find("    --vmodule=:\n\tcomma-separated list of pattern=N settings for "
                       "file-filtered logging (only "
                       "works for the default text log format)\n"),
            std::string::npos);
  EXPECT_EQ(CommandRun({"options", "--help"}).out, "");
}

TEST(RootTest, UnderscoreFlagNamesAreAcceptedSilently) {
  // X is consumed as the value of the underscore flag, which leaves version as the command to run.
  CommandRun r({"--access_key_id", "X", "version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "kubectl-tavor version: v0.1.3\n");
  EXPECT_EQ(r.err, "");
}

TEST(RootTest, ParseErrorsEndWithTheHintAndStatusOne) {
  // The hint follows the command that was found, not the owner of the flag: `-v x version` fails
  // on a global flag but points to `version --help`. The options command has a hint of its own,
  // and a mistyped command gets a suggestion instead of a hint.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"version", "--bogus"},
       "error: unknown flag: --bogus\nSee 'tavorctl version --help' for usage.\n"},
      {{"--bogus"}, "error: unknown flag: --bogus\nSee 'tavorctl --help' for usage.\n"},
      {{"options", "--bogus"},
       "error: unknown flag: --bogus\nRun 'tavorctl options' without flags.\n"},
      {{"-v", "x", "version"},
       "error: invalid argument \"x\" for \"-v, --v\" flag: strconv.ParseInt: parsing \"x\": "
       "invalid syntax\n"
       "See 'tavorctl version --help' for usage.\n"},
      {{"verison"},
       "error: unknown command \"verison\" for \"tavorctl\"\n\nDid you mean this?\n\tversion\n"},
  };
  for (const auto& [args, message] : cases) {
    CommandRun r(args);
    EXPECT_EQ(r.code, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
}

// A command that receives three server warnings, one of them twice.
void AddWarningCommand(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "warn";
  c->run = [](cli::Command& cmd, const cli::Args&) {
    auto h = kube::rest::DefaultWarningHandler();
    h->HandleWarningHeader(299, "-", "first");
    h->HandleWarningHeader(299, "-", "second");
    h->HandleWarningHeader(299, "-", "first");
    // A warning with code 199 is neither printed nor counted. Together with the repeated "first",
    // this brings four calls down to the two warnings that the strict run reports.
    h->HandleWarningHeader(199, "-", "misc");
    cmd.OutOrStdout() << "done\n";
  };
  root.AddCommand(std::move(c));
}

// Missing credentials or region end with the fixed text and, on the next line, which flags and
// variables to set; nothing is sent anywhere first.
TEST(RootTest, MissingConfigurationIsFollowedByAHint) {
  // Values from the caller's environment would satisfy the checks and let the command go further.
  // The variables stay unset for the rest of the process.
  for (const char* name : {"ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_STS_TOKEN",
                           "ORBISCLOUD_REGION"}) {
    unsetenv(name);
  }
  // The second case supplies both keys and so gets as far as the region error, which shows that
  // credentials are checked before the region.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"get", "pods"},
       "error: access key or access secret is empty\n"
       "Set the access key with --access-key-id and --access-key-secret, or with the "
       "ORBISCLOUD_ACCESS_KEY and ORBISCLOUD_SECRET_KEY environment variables (temporary "
       "credentials also need --sts-token or ORBISCLOUD_STS_TOKEN).\n"},
      {{"get", "pods", "--access-key-id=id", "--access-key-secret=secret"},
       "error: region not found\n"
       "Set the region with --region or with the ORBISCLOUD_REGION environment variable.\n"},
  };
  for (const auto& [args, err] : cases) {
    CommandRun r(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(RootTest, WarningsAsErrorsFailsAfterTheOutput) {
  // The warning count becomes an error only after the command has finished, so "done" is still
  // printed and the error line comes after the warnings.
  CommandRun strict({"warn", "--warnings-as-errors"}, AddWarningCommand);
  EXPECT_EQ(strict.out, "done\n");
  EXPECT_EQ(strict.err, "Warning: first\nWarning: second\nerror: 2 warnings received\n");
  EXPECT_EQ(strict.code, 1);

  CommandRun lenient({"warn"}, AddWarningCommand);
  EXPECT_EQ(lenient.err, "Warning: first\nWarning: second\n");
  EXPECT_EQ(lenient.code, 0);
}

TEST(WarningWriterTest, CountsEachTextOnceUnderConcurrentUse) {
  std::ostringstream out;
  WarningWriter w(out, {.deduplicate = true, .color = false});
  std::vector<std::thread> threads;
  // Each thread goes through the same ten texts from a different starting point (thread 3 begins
  // with "warning 3"), so the threads race to be first with a text. The 1600 calls must leave ten
  // lines.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < 200; ++i)
        w.HandleWarningHeader(299, "-", "warning " + std::to_string((i + t) % 10));
      // An empty text is dropped; if it counted, the total would be 11.
      w.HandleWarningHeader(299, "-", "");
    });
  }
  // The stream is read without a lock below, so every writer has to be finished first.
  for (auto& th : threads) th.join();
  EXPECT_EQ(w.WarningCount(), 10);
  std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  // Finding each line complete with its newline shows that concurrent writes did not mix within a
  // line.
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(text.find("Warning: warning " + std::to_string(i) + "\n"), std::string::npos) << text;
  }
}

// Without deduplication the same text is printed and counted twice. The colour codes enclose the
// "Warning:" prefix and leave the message plain.
TEST(WarningWriterTest, ColourAndNoDeduplication) {
  std::ostringstream out;
  WarningWriter w(out, {.deduplicate = false, .color = true});
  w.HandleWarningHeader(299, "-", "x");
  w.HandleWarningHeader(299, "-", "x");
  EXPECT_EQ(out.str(), "\033[33;1mWarning:\033[0m x\n\033[33;1mWarning:\033[0m x\n");
  EXPECT_EQ(w.WarningCount(), 2);
}

}  // namespace
}  // namespace tavor::cmd

/*
 * Pins the exact output of the naming rule and the text formatters, blanks and line breaks
 * included. The names are process-wide, so the Wrapper test sets the plugin name first and ends on
 * the standalone one; the other tests do not read them.
 */
#include "cmd/help/help.h"

#include <gtest/gtest.h>

namespace tavor::help {
namespace {

TEST(NamingTest, PluginNamesOnlyForKubectlDashPrefix) {
  // The bare "kubectl-" row is the shortest name that matches, and the "kubectl-dir" row shows
  // that a matching directory does not count.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"tavorctl", "tavorctl", "tavorctl"},
      {"tavorctl.exe", "tavorctl", "tavorctl"},
      {"./build/tavorctl", "tavorctl", "tavorctl"},
      {"kubectl-tavor", "kubectl tavor", "kubectl-tavor"},
      {"kubectl-tavor.exe", "kubectl tavor", "kubectl-tavor"},
      {"/home/u/.krew/bin/kubectl-tavor", "kubectl tavor", "kubectl-tavor"},
      {"kubectl-", "kubectl tavor", "kubectl-tavor"},
      {"kubectl-anything", "kubectl tavor", "kubectl-tavor"},
      {"kubectl", "tavorctl", "tavorctl"},
      {"Kubectl-tavor", "tavorctl", "tavorctl"},
      {"/opt/kubectl-dir/tavorctl", "tavorctl", "tavorctl"},
      {"", "tavorctl", "tavorctl"},
  };
  for (const auto& [argv0, command_name, root_command] : cases) {
    Names n = NamesFor(argv0);
    EXPECT_EQ(n.command_name, command_name) << argv0;
    EXPECT_EQ(n.root_command, root_command) << argv0;
  }
}

TEST(WrapperTest, PutsTheCommandNameIntoEachPlaceholder) {
  InitNames("/usr/local/bin/kubectl-tavor");
  EXPECT_EQ(Wrapper("%s get pods\n%s get svc", 2), "kubectl tavor get pods\nkubectl tavor get svc");
  EXPECT_EQ(Wrapper("100%% of %s", 1), "100% of kubectl tavor");
  EXPECT_EQ(Wrapper("%s and %s", 1), "kubectl tavor and %!s(MISSING)");
  // Two arguments for one placeholder leave one over, which is appended after the text.
  EXPECT_EQ(Wrapper("only %s", 2), "only kubectl tavor%!(EXTRA string=kubectl tavor)");
  InitNames("tavorctl");
  EXPECT_EQ(Wrapper("Prints %s build version information", 1),
            "Prints tavorctl build version information");
}

TEST(LongDescTest, DedentsAndRendersLightMarkdown) {
  // The address is still indented by six blanks after dedenting, yet it continues its paragraph
  // instead of becoming code, because no blank line comes before it.
  EXPECT_EQ(LongDesc(R"(
		tavorctl controls the Tavor manager.

		Find more information at:
		      https://example.com/docs)"),
            "tavorctl controls the Tavor manager.\n\n Find more information at: "
            "https://example.com/docs");
  EXPECT_EQ(LongDesc(R"(
		Update the labels on a resource.

		* A label key and value must begin with a letter or number, and may contain
		  letters up to 63 characters each.
		* Optionally, the key can begin with a DNS subdomain prefix.

		Exit status:
		 0
		No differences were found.)"),
            "Update the labels on a resource.\n\n"
            "  *  A label key and value must begin with a letter or number, and may contain "
            "letters up to 63 "
            "characters each.\n"
            "  *  Optionally, the key can begin with a DNS subdomain prefix.\n\n"
            " Exit status: 0 No differences were found.");
  // "Intro:" is left out of the minimum and "1. first" sets it to 0, so the code lines reach the
  // renderer with eight blanks, lose four and gain two.
  EXPECT_EQ(
      LongDesc("Intro:\n\n        code line one\n        code line two\n\n1. first\n2. second"),
      "Intro:\n\n      code line one\n      code line two\n\n  1.  first\n  2.  second");
  EXPECT_EQ(LongDesc(""), "");
}

TEST(ExamplesTest, TrimsAndIndentsEachLine) {
  // The empty line between the examples is indented like the others, hence the two blanks alone on
  // a line.
  EXPECT_EQ(Examples(R"(
		# List all pods
		tavorctl get pods

		# List one
		tavorctl get pod web   )"),
            "  # List all pods\n  tavorctl get pods\n  \n  # List one\n  tavorctl get pod web");
  EXPECT_EQ(Examples(""), "");
}

TEST(DedentTest, KeepsRelativeIndentation) {
  EXPECT_EQ(Dedent("\n    a\n      b\n\n    c"), "a\n  b\n\nc");
  // If "first" counted towards the minimum, that would be 0 and the other lines would keep their
  // four blanks.
  EXPECT_EQ(Dedent("first\n    a\n    b"), "first\na\nb");
}

}  // namespace
}  // namespace tavor::help

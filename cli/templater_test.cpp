/*
 * Drives a small command tree through help, usage and flag errors, and compares the printed text
 * with literal expectations. HelpTree builds the tree, binds its flags to its own members and
 * sends all output to one string stream, which Run returns after executing the given arguments.
 * The help width is process-wide: each HelpTree sets it on construction and clears it on
 * destruction, so the newest tree decides the width for everyone. The last test calls WordWrap
 * directly, without a tree.
 */
#include "cli/templater.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

// A small grouped tree: app -> {create, get (grouped), set -> env (sub-commands), api-resources,
// options, completion (ungrouped)}.
struct HelpTree {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  // Shared by the root and the options command and never cleared, so a second Run on the same tree
  // would return both outputs joined. Tests build a new tree for each command line instead.
  std::ostringstream out;
  bool warn = false, watch = false;
  std::string ns, output, dry_run;
  // Borrowed pointers: each command's unique_ptr is moved into AddCommand, which hands back the
  // pointer kept here.
  Command *create, *get, *set, *env, *options;

  static std::unique_ptr<Command> Leaf(std::string use, std::string short_text) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->short_text = std::move(short_text);
    c->run = [](Command&, const Args&) {};
    return c;
  }

  explicit HelpTree(int width) {
    // The width is captured by value because the function outlives this constructor call.
    SetHelpWidthFunc([width](std::ostream&) { return width; });
    root->use = "app";
    root->short_text = "app controls things";
    root->long_text = "app controls things.\n\n Find more information at: https://example.com/app";
    root->run = [](Command& c, const Args&) { (void)c.Help(); };
    root->SetOut(out);
    root->SetErr(out);
    root->PersistentFlags().BoolVar(&warn, "warnings-as-errors", false, "Treat warnings as errors");
    root->PersistentFlags().StringVarP(&ns, "namespace", "n", "",
                                       "If present, the namespace scope");

    create =
        root->AddCommand(Leaf("create -f FILENAME", "Create a resource from a file or from stdin"));
    auto g = Leaf("get [TYPE] [NAME]", "Display one or many resources");
    g->long_text = "Display one or many resources.";
    // The line between the two examples holds just two spaces. The expected help keeps them, so a
    // change that trims example lines breaks the test.
    g->example = "  # List all pods\n  app get pods\n  \n  # List one pod\n  app get pod web";
    g->Flags().BoolVarP(
        &watch, "watch", "w", false,
        "After listing/getting the requested object, watch for changes. This flag is long enough "
        "to be wrapped at a narrow width.");
    g->Flags().StringVarP(&output, "output", "o", "", "Output format.");
    // NoOptDefVal is what a bare --dry-run would mean. The expected help still shows the default,
    // 'none'.
    g->Flags().StringVar(&dry_run, "dry-run", "none", "Dry run.").NoOptDefVal("unchanged");
    // The flag needs storage that outlives this constructor, so the command retains the string
    // through a shared_ptr while the flag holds the raw pointer.
    std::string* hidden = new std::string;
    g->Retain(std::shared_ptr<std::string>(hidden));
    g->Flags().StringVar(hidden, "secret-knob", "", "not shown").Hidden();
    get = root->AddCommand(std::move(g));
    auto s = Leaf("set SUBCOMMAND", "Set specific features on objects");
    s->long_text = "Configure application resources.";
    set = root->AddCommand(std::move(s));
    env = set->AddCommand(Leaf("env RESOURCE/NAME KEY_1=VAL_1", "Update environment variables"));
    set->AddCommand(Leaf("image RESOURCE/NAME", "Update the image"));

    // The groups hold raw command pointers, so create, set and get must be added first. The group
    // without commands checks that its heading is left out of the help.
    CommandGroups groups = {
        {"Basic Commands (Beginner):", {create, set}},
        {"Basic Commands (Intermediate):", {get}},
        {"Empty Group:", {}},
    };
    // The filters are plain names and may come before the commands they match: options and
    // completion are added further down. api-resources is also added later and still gets listed,
    // so the listing must be worked out when help is printed.
    ActsAsRootCommand(*root, {"options", "completion"}, groups);
    root->AddCommand(Leaf("api-resources", "Print the supported API resources on the server"));
    root->AddCommand(Leaf("hidden-one", "never listed"))->hidden = true;
    auto opts = Leaf("options", "Print the list of flags inherited by all commands");
    opts->SetOut(out);
    UseOptionsTemplates(*opts);
    opts->run = [](Command& c, const Args&) { (void)c.Usage(); };
    options = root->AddCommand(std::move(opts));
    root->InitDefaultHelpCmd();
    root->InitDefaultCompletionCmd();
    // Errors are then only returned from Execute; the flag-error test relies on the stream staying
    // empty.
    root->silence_errors = true;
  }
  // Clears the process-wide width function so that a fixed width does not leak into later tests.
  ~HelpTree() { SetHelpWidthFunc(nullptr); }

  std::string Run(Args args) {
    root->SetArgs(std::move(args));
    auto st = root->Execute();
    EXPECT_TRUE(st) << st.error().Message();
    return out.str();
  }
};

// Descriptions share one column across all groups: the 13 letters of api-resources plus three
// spaces make 16 after the indent, and shorter names are padded to match.
TEST(TemplaterTest, RootHelpListsGroupsThenOtherCommands) {
  HelpTree t(0);
  EXPECT_EQ(
      t.Run({}),
      "app controls things.\n"
      "\n"
      " Find more information at: https://example.com/app\n"
      "\n"
      "Basic Commands (Beginner):\n"
      "  create          Create a resource from a file or from stdin\n"
      "  set             Set specific features on objects\n"
      "\n"
      "Basic Commands (Intermediate):\n"
      "  get             Display one or many resources\n"
      "\n"
      "Other Commands:\n"
      "  api-resources   Print the supported API resources on the server\n"
      "\n"
      "Usage:\n"
      "  app [flags] [options]\n"
      "\n"
      "Use \"app <command> --help\" for more information about a given command.\n"
      "Use \"app options\" for a list of global command-line options (applies to all commands).\n");
}

// Flags are expected in name order, although watch was registered first. The hidden flag and the
// root's persistent flags must not appear.
TEST(TemplaterTest, CommandHelpShowsExamplesLocalFlagsAndUsage) {
  HelpTree t(0);
  EXPECT_EQ(
      t.Run({"get", "--help"}),
      "Display one or many resources.\n"
      "\n"
      "Examples:\n"
      "  # List all pods\n"
      "  app get pods\n"
      "  \n"
      "  # List one pod\n"
      "  app get pod web\n"
      "\n"
      "Options:\n"
      "    --dry-run='none':\n"
      "\tDry run.\n"
      "\n"
      "    -o, --output='':\n"
      "\tOutput format.\n"
      "\n"
      "    -w, --watch=false:\n"
      "\tAfter listing/getting the requested object, watch for changes. This flag is long enough "
      "to be "
      "wrapped at a narrow width.\n"
      "\n"
      "Usage:\n"
      "  app get [TYPE] [NAME] [flags] [options]\n"
      "\n"
      "Use \"app options\" for a list of global command-line options (applies to all commands).\n");
}

// At width 40, "  env           Update environment" takes 34 columns and " variables" would make
// it 44, so the word moves to the next line, which gets no indent.
TEST(TemplaterTest, SubCommandListAndWrappingOnATerminal) {
  HelpTree t(40);
  EXPECT_EQ(t.Run({"help", "set"}),
            "Configure application resources.\n"
            "\n"
            "Available Commands:\n"
            "  env           Update environment\n"
            "variables\n"
            "  image         Update the image\n"
            "\n"
            "Usage:\n"
            "  app set SUBCOMMAND [flags] [options]\n"
            "\n"
            "Use \"app set <command> --help\" for more\n"
            "information about a given command.\n"
            "Use \"app options\" for a list of global\n"
            "command-line options (applies to all\n"
            "commands).\n");
  // Replaces the process-wide width while t is still alive, which works because t has already
  // printed its help.
  HelpTree w(50);
  std::string help = w.Run({"get", "-h"});
  // The first line has 35 characters after the tab. Adding " object," would give 43, still under
  // 50, yet it breaks there, so the wrap must leave room for the tab.
  EXPECT_NE(help.find("    -w, --watch=false:\n"
                      "\tAfter listing/getting the requested\n"
                      "\tobject, watch for changes. This flag is\n"
                      "\tlong enough to be wrapped at a narrow\n"
                      "\twidth.\n"),
            std::string::npos)
      << help;
}

TEST(TemplaterTest, OptionsPrintsInheritedFlagsAndNoHelp) {
  HelpTree t(0);
  EXPECT_EQ(t.Run({"options"}),
            "The following options can be passed to any command:\n"
            "\n"
            "    -n, --namespace='':\n"
            "\tIf present, the namespace scope\n"
            "\n"
            "    --warnings-as-errors=false:\n"
            "\tTreat warnings as errors\n"
            "\n");
  HelpTree h(0);
  EXPECT_EQ(h.Run({"options", "--help"}), "");
}

TEST(TemplaterTest, FlagErrorsNameTheCommandPath) {
  for (const auto& [args, message] : std::vector<std::pair<Args, std::string>>{
           {{"set", "env", "--bogus"},
            "unknown flag: --bogus\nSee 'app set env --help' for usage."},
           {{"options", "-x"},
            "unknown shorthand flag: 'x' in -x\nRun 'app options' without flags."},
       }) {
    // A fresh tree per case keeps the check for empty output independent of the case before.
    HelpTree t(0);
    t.root->SetArgs(args);
    auto st = t.root->Execute();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), message);
    EXPECT_EQ(t.out.str(), "") << "usage must not be printed on flag errors";
  }
}

// The limit is inclusive: "aaa bbb" is exactly 7 long and stays on one line. Leading spaces and
// tabs count towards the limit and are kept, as are line breaks already in the text.
TEST(WordWrapTest, BreaksAtSpacesAndKeepsLongWords) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"  indented words here", 10, "  indented\nwords here"},
      {"short\n\nlines stay", 20, "short\n\nlines stay"},
      {"x averyveryverylongword y", 8, "x\naveryveryverylongword\ny"},
      {"\tTabbed text", 8, "\tTabbed\ntext"},
      {"no wrap at zero", 0, "no wrap at zero"},
  };
  for (const auto& [in, width, want] : cases) EXPECT_EQ(WordWrap(in, width), want) << in;
}

}  // namespace
}  // namespace cli

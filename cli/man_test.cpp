/*
 * Tests the roff output at three levels: escaping of single lines, the pages written for a small
 * command tree, and the error for a folder that can't be made. The page test runs the hidden
 * command through the root's Execute, then reads the files back and searches them for expected
 * fragments. DemoTree supplies the commands, and the ManTree fixture gives each test its own
 * temporary folder and removes it afterwards.
 */
#include "cli/man.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace cli {
namespace {

TEST(RoffEscape, KeepsTextAndGuardsWhatRoffWouldRead) {
  // The guard looks at the line after escaping: "\.starts" becomes "\e.starts", which no longer
  // begins with a dot and so gets no "\&".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain words, 50% done", "plain words, 50% done"},
      {".spec is not a request", "\\&.spec is not a request"},
      {"'quoted' at the start", "\\&'quoted' at the start"},
      {"a.b and 'c' inside", "a.b and 'c' inside"},
      {"C:\\dir\\n", "C:\\edir\\en"},
      {"\\.starts with a backslash", "\\e.starts with a backslash"},
      {"kubectl --dry-run=client -o yaml", "kubectl \\-\\-dry\\-run=client \\-o yaml"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffEscape(c.in), c.want) << c.in;
}

// demo (-n persistent) -> get (-o, example, aliases), set -> env, and a hidden command.
std::unique_ptr<Command> DemoTree() {
  // Static because the flags hold pointers to these strings and must find them alive after this
  // function returns.
  static std::string ns, output;
  auto root = std::make_unique<Command>();
  root->use = "demo";
  root->short_text = "demo controls things";
  root->run = [](Command&, const Args&) {};
  // Keeps the default completion command out, so the expected set of pages holds only what is
  // built here.
  root->disable_default_completion_cmd = true;
  // Persistent, so "get" inherits it and lists it under GLOBAL OPTIONS, apart from its own -o.
  root->PersistentFlags().StringVarP(&ns, "namespace", "n", "", "namespace of the request");
  auto get = std::make_unique<Command>();
  get->use = "get TYPE [NAME]";
  get->aliases = {"list"};
  get->short_text = "Display resources";
  // Three paragraphs, one for each treatment: filled text, a layout kept because of the indented
  // line, and a line whose leading blank is trimmed so that its dot comes first and needs the
  // guard.
  get->long_text =
      "Display one or many resources.\n\nUse a template:\n  demo get pods -o "
      "'{{.metadata.name}}'\n\n .dotfiles and C:\\paths stay text.";
  // The blank line has to come out as ".sp". ".hidden" keeps its indentation, so the dot isn't
  // first and no guard is added.
  get->example = "  # List pods\n  demo get pods\n\n  .hidden line\n  demo get -o 'x\\y'";
  get->run = [](Command&, const Args&) {};
  get->Flags().StringVarP(&output, "output", "o", "", "Output format.\nOne of: json|yaml.");
  root->AddCommand(std::move(get));
  // Has no run function of its own; it gets a page because its child "env" can be run.
  auto set = std::make_unique<Command>();
  set->use = "set";
  set->short_text = "Set features";
  auto env = std::make_unique<Command>();
  env->use = "env";
  env->short_text = "Update environment";
  env->run = [](Command&, const Args&) {};
  set->AddCommand(std::move(env));
  root->AddCommand(std::move(set));
  auto secret = std::make_unique<Command>();
  secret->use = "__secret";
  secret->hidden = true;
  secret->run = [](Command&, const Args&) {};
  root->AddCommand(std::move(secret));
  // A fixed date keeps the .TH line independent of the clock and of SOURCE_DATE_EPOCH.
  root->AddCommand(NewManCommand(
      {.section = "1", .date = "2026-01-02", .source = "demo v1", .manual = "demo Manual"}));
  return root;
}

// A file that can't be opened gives an empty string, so a missing page shows up as a failed search
// in the caller.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ManTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("man_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left. The folder isn't created here, so the page
    // test also shows that missing parents are made.
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ManTree, HiddenCommandWritesOnePagePerAvailableCommand) {
  auto root = DemoTree();
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  root->SetArgs({"__man", (dir_ / "man1").string()});
  ASSERT_TRUE(root->Execute()) << err.str();
  std::set<std::string> pages;
  // Compares the whole set of names, so an extra page fails the test as surely as a missing one.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "man1"))
    pages.insert(entry.path().filename().string());
  // Neither the help command nor hidden ones (__man, __complete, __secret) get a page.
  EXPECT_EQ(pages, (std::set<std::string>{"demo.1", "demo-get.1", "demo-set.1", "demo-set-env.1"}));
  EXPECT_EQ(out.str(), "");

  std::string get = Read(dir_ / "man1" / "demo-get.1");
  EXPECT_TRUE(get.starts_with(
      ".TH \"DEMO\\-GET\" \"1\" \"2026\\-01\\-02\" \"demo v1\" \"demo Manual\"\n.nh\n.ad l\n"))
      << get;
  // Each fragment is searched for on its own, so the order of sections isn't checked, only the
  // text and line breaks within each one.
  for (const char* part : {
           ".SH NAME\ndemo\\-get \\- Display resources\n",
           ".SH SYNOPSIS\n.nf\n\\fBdemo get TYPE [NAME] [flags]\\fR\n.fi\n",
           // Filled paragraphs; the indented command keeps its layout; a line that would
           // start with "." (once its stray blank is gone) stays text.
           ".SH DESCRIPTION\nDisplay one or many resources.\n.PP\n.nf\nUse a template:\n"
           "  demo get pods \\-o '{{.metadata.name}}'\n.fi\n.PP\n"
           "\\&.dotfiles and C:\\epaths stay text.\n",
           ".SH ALIASES\nget, list\n",
           ".SH OPTIONS\n.TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR=''\nOutput format.\nOne of: "
           "json|yaml.\n",
           ".SH GLOBAL OPTIONS\n.TP\n\\fB\\-n\\fR, \\fB\\-\\-namespace\\fR=''\n",
           ".SH EXAMPLES\n.nf\n  # List pods\n  demo get pods\n.sp\n  .hidden line\n"
           "  demo get \\-o 'x\\ey'\n.fi\n",
           ".SH SEE ALSO\n\\fBdemo\\fR(1)\n",
       }) {
    EXPECT_NE(get.find(part), std::string::npos) << part << "\nin:\n" << get;
  }
  // The help flag is the framework's, not the command's.
  EXPECT_EQ(get.find("help"), std::string::npos) << get;

  // A command that only groups others: no run line, its commands listed with their pages.
  std::string set = Read(dir_ / "man1" / "demo-set.1");
  // The synopsis goes straight from .nf to the "[command]" line, which proves that no run line was
  // written.
  EXPECT_NE(set.find(".SH SYNOPSIS\n.nf\n\\fBdemo set [command]\\fR\n.fi\n"), std::string::npos)
      << set;
  EXPECT_NE(set.find(".SH COMMANDS\n.TP\n\\fBdemo\\-set\\-env\\fR(1)\nUpdate environment\n"),
            std::string::npos)
      << set;
  // The root's own persistent flags are its global options.
  EXPECT_NE(Read(dir_ / "man1" / "demo.1").find(".SH GLOBAL OPTIONS\n"), std::string::npos);
}

TEST_F(ManTree, UnwritableFolderIsAnError) {
  std::filesystem::create_directories(dir_);
  // A regular file in the place of a parent folder makes creation fail whatever rights the user
  // has, which permission bits would not do for root.
  std::ofstream(dir_ / "file") << "x";
  auto root = DemoTree();
  auto st = GenManTree(*root, {}, (dir_ / "file" / "man1").string());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace cli

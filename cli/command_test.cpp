/*
 * Checks command dispatch, flag handling, help, error reporting and name suggestions on a small
 * command tree. The fixture's hooks append to one list of calls, its flags write to its own fields
 * and its two streams capture output, so a test runs a command line and then compares those
 * records. A tree keeps its state after a run, which is why a test with several command lines
 * builds a new tree for each.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace cli {
namespace {

// root -> get (aliases g), set -> env; records what ran.
struct Tree {
  // The callbacks capture this and the flags hold the addresses of ns and watch, so a Tree has to
  // stay where it was built; moving one would leave them pointing at the old object.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::vector<std::string> calls;
  std::string ns;
  bool watch = false;
  Args got_args;
  std::ostringstream out, err;
  // Borrowed pointers to commands owned by the tree, taken from AddCommand because the local
  // unique_ptr is empty after the move.
  Command* get = nullptr;
  Command* set = nullptr;
  Command* env = nullptr;

  Tree() {
    root->use = "app";
    root->short_text = "the app";
    root->run = [this](Command&, const Args&) { calls.push_back("root"); };
    root->SetOut(out);
    root->SetErr(err);
    root->PersistentFlags().StringVarP(&ns, "namespace", "n", "", "namespace");
    // Set on root but called with the command being run, so running get records "ppre:get" and not
    // "ppre:app".
    root->persistent_pre_run = [this](Command& c, const Args&) {
      calls.push_back("ppre:" + c.Name());
    };
    root->persistent_post_run = [this](Command& c, const Args&) {
      calls.push_back("ppost:" + c.Name());
    };

    auto g = std::make_unique<Command>();
    g->use = "get [TYPE]";
    g->short_text = "Display resources";
    g->aliases = {"g"};
    g->suggest_for = {"list", "show"};
    g->Flags().BoolVarP(&watch, "watch", "w", false, "watch");
    g->pre_run = [this](Command&, const Args&) { calls.push_back("pre"); };
    g->run = [this](Command&, const Args& a) {
      calls.push_back("run");
      got_args = a;
    };
    g->post_run = [this](Command&, const Args&) { calls.push_back("post"); };
    get = root->AddCommand(std::move(g));

    auto s = std::make_unique<Command>();
    s->use = "set SUBCOMMAND";
    s->short_text = "Set features";
    s->run = [](Command& c, const Args&) { (void)c.Help(); };
    set = root->AddCommand(std::move(s));
    auto e = std::make_unique<Command>();
    e->use = "env RESOURCE";
    e->short_text = "Update environment";
    e->run = [this](Command&, const Args& a) {
      calls.push_back("env");
      got_args = a;
    };
    env = set->AddCommand(std::move(e));
  }

  kube::Status Run(Args args) {
    // With printing silenced, the returned status is what carries the error. A test of the printed
    // text has to call Execute itself.
    root->silence_errors = true;
    root->silence_usage = true;
    root->SetArgs(std::move(args));
    return root->Execute();
  }
};

TEST(CommandTest, DispatchesThroughFlagsInAnyPositionAndRunsHooksInOrder) {
  Tree t;
  // "demo" is the value of -n, so the search for a sub-command must step over it to reach "get".
  // The boolean -w takes no value, which leaves "web" as an argument.
  ASSERT_TRUE(t.Run({"-n", "demo", "get", "pods", "-w", "web"}));
  EXPECT_EQ(t.calls, (std::vector<std::string>{"ppre:get", "pre", "run", "post", "ppost:get"}));
  EXPECT_EQ(t.ns, "demo");
  EXPECT_TRUE(t.watch);
  EXPECT_EQ(t.got_args, (Args{"pods", "web"}));
  EXPECT_EQ(t.get->CalledAs(), "get");
}

TEST(CommandTest, FindsNestedCommandsAndAliases) {
  Tree t;
  ASSERT_TRUE(t.Run({"set", "--namespace", "x", "env", "deploy/web"}));
  EXPECT_EQ(t.got_args, (Args{"deploy/web"}));
  Tree u;
  ASSERT_TRUE(u.Run({"g", "pods"}));
  EXPECT_EQ(u.get->CalledAs(), "g");
  EXPECT_EQ(u.env->CommandPath(), "app set env");
  // A parent adds just its name ("set", without SUBCOMMAND), while the command's own use string is
  // kept whole.
  EXPECT_EQ(u.env->UseLine(), "app set env RESOURCE [flags]");
}

TEST(CommandTest, UnknownCommandSuggestsCloseNames) {
  // "gte" is 2 edits from "get" but 3 from "set", so one name is offered. "GE", compared without
  // case, is 1 from "get" and 2 from "set". "list" is 3 from both and is matched through get's
  // suggest_for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gte", "unknown command \"gte\" for \"app\"\n\nDid you mean this?\n\tget\n"},
      {"GE", "unknown command \"GE\" for \"app\"\n\nDid you mean this?\n\tget\n\tset\n"},
      {"list", "unknown command \"list\" for \"app\"\n\nDid you mean this?\n\tget\n"},
      {"se", "unknown command \"se\" for \"app\"\n\nDid you mean this?\n\tget\n\tset\n"},
      {"zzzzzz", "unknown command \"zzzzzz\" for \"app\""},
  };
  for (const auto& [word, message] : cases) {
    Tree t;
    auto st = t.Run({word});
    ASSERT_FALSE(st) << word;
    EXPECT_EQ(st.error().Message(), message);
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST(CommandTest, HelpFlagAndHelpCommandPrintHelpWithoutRunning) {
  for (const Args& args : {Args{"get", "--help"}, Args{"get", "-h"}, Args{"help", "get"}}) {
    Tree t;
    t.get->long_text = "Long help of get.";
    ASSERT_TRUE(t.Run(args));
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "run"), 0) << testing::PrintToString(args);
    EXPECT_TRUE(t.out.str().starts_with("Long help of get.\n")) << t.out.str();
  }
}

TEST(CommandTest, FlagErrorsGoThroughTheFlagErrorFunction) {
  Tree t;
  // The function is set on root but must be found from env, two levels down, and must receive the
  // command whose flags failed to parse.
  t.root->SetFlagErrorFunc([](Command& c, const kube::Error& e) {
    return kube::Error::New(e.Message() + " @" + c.CommandPath());
  });
  auto st = t.Run({"set", "env", "--bogus"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unknown flag: --bogus @app set env");
}

TEST(CommandTest, PrintsErrorAndUsageUnlessSilenced) {
  Tree t;
  // Bypasses Tree::Run, which would silence the output under test. The error goes to err and the
  // usage to out.
  t.root->SetArgs({"get", "--bogus"});
  auto st = t.root->Execute();
  ASSERT_FALSE(st);
  EXPECT_EQ(t.err.str(), "Error: unknown flag: --bogus\n");
  EXPECT_NE(t.out.str().find("Usage:\n  app get [TYPE] [flags]"), std::string::npos) << t.out.str();
}

TEST(CommandTest, ArgumentValidatorsAndRequiredFlags) {
  Tree t;
  t.get->args = ExactArgs(1);
  auto st = t.Run({"get"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "accepts 1 arg(s), received 0");

  Tree u;
  std::string file;
  u.get->Flags().StringVar(&file, "filename", "", "");
  ASSERT_TRUE(u.get->MarkFlagRequired("filename"));
  st = u.Run({"get"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "required flag(s) \"filename\" not set");
  // Required flags are checked after pre_run and before run, so both pre hooks are recorded but no
  // run or post hook.
  EXPECT_EQ(u.calls, (std::vector<std::string>{"ppre:get", "pre"}));
}

TEST(CommandTest, LocalAndInheritedFlagsAreSeparated) {
  Tree t;
  auto names = [](const std::vector<Flag*>& fl) {
    std::vector<std::string> out;
    for (Flag* f : fl) out.push_back(f->name);
    return out;
  };
  EXPECT_EQ(names(t.get->LocalFlags()), (std::vector<std::string>{"watch"}));
  EXPECT_EQ(names(t.get->InheritedFlags()), (std::vector<std::string>{"namespace"}));
  EXPECT_EQ(names(t.root->LocalNonPersistentFlags()), std::vector<std::string>{});
}

TEST(CommandTest, GlobalNormalisationReachesLaterCommands) {
  Tree t;
  // Set before "late" exists, so the test passes only if a command added afterwards picks the
  // function up and "--some_flag" finds "some-flag".
  t.root->SetGlobalNormalizationFunc(WordSepNormalize);
  auto late = std::make_unique<Command>();
  late->use = "late";
  bool flag = false;
  late->Flags().BoolVar(&flag, "some-flag", false, "");
  late->run = [](Command&, const Args&) {};
  t.root->AddCommand(std::move(late));
  ASSERT_TRUE(t.Run({"late", "--some_flag", "--namespace=x"}));
  EXPECT_TRUE(flag);
  EXPECT_EQ(t.ns, "x");
}

TEST(CommandTest, ArgsLenAtDashIsAvailableToTheRunFunction) {
  Tree t;
  // Starts at a value that differs from the expected 1, so a run function that is never called
  // fails the test.
  int at_dash = -2;
  t.get->run = [&](Command& c, const Args&) { at_dash = c.ArgsLenAtDash(); };
  ASSERT_TRUE(t.Run({"get", "pod", "--", "sh"}));
  EXPECT_EQ(at_dash, 1);
}

TEST(CommandTest, DeprecatedAndHiddenCommandsStayOutOfListsButRun) {
  Tree t;
  auto old = std::make_unique<Command>();
  old->use = "gets";
  old->deprecated = "use \"get\" instead";
  old->run = [&t](Command&, const Args&) { t.calls.push_back("old"); };
  t.root->AddCommand(std::move(old));
  t.get->hidden = true;
  ASSERT_TRUE(t.Run({"gets"}));
  EXPECT_EQ(t.out.str(), "Command \"gets\" is deprecated, use \"get\" instead\n");
  // "gets" and "get" are both 2 edits from "gte", close enough to be suggested, so the empty list
  // shows that the deprecated and the hidden command are filtered out.
  EXPECT_EQ(t.root->SuggestionsFor("gte"), std::vector<std::string>{});
  EXPECT_FALSE(t.get->IsAvailableCommand());
}

TEST(LevenshteinTest, Distances) {
  // Swapping two neighbouring letters counts as two edits. The last argument makes the comparison
  // ignore case.
  EXPECT_EQ(LevenshteinDistance("gte", "get", false), 2);
  EXPECT_EQ(LevenshteinDistance("GET", "get", true), 0);
  EXPECT_EQ(LevenshteinDistance("", "abc", false), 3);
}

}  // namespace
}  // namespace cli

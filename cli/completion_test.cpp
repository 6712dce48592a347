#include "cli/completion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace cli {
namespace {

// demo -> get [TYPE] (--namespace/-n, --output/-o with value completion, dynamic types),
//         set -> env, and the framework's help, completion and __complete.
std::unique_ptr<Command> DemoTree(std::ostream& out, std::ostream& err) {
  static std::string ns, output, kustomize;
  static std::vector<std::string> files;
  static bool watch = false;
  auto root = std::make_unique<Command>();
  root->use = "demo";
  root->short_text = "demo program";
  root->run = [](Command& c, const Args&) { (void)c.Help(); };
  root->SetOut(out);
  root->SetErr(err);
  root->PersistentFlags().StringVarP(&ns, "namespace", "n", "", "namespace of the request");
  // Registered on the root, where the flag is, and used from every sub-command.
  (void)root->RegisterFlagCompletionFunc("namespace", [](Command&, const Args&, std::string_view) {
    return Completions{{"default", "demo"}, kShellCompDirectiveNoFileComp};
  });
  auto get = std::make_unique<Command>();
  get->use = "get [TYPE]";
  get->short_text = "Display resources";
  get->run = [](Command&, const Args&) {};
  get->Flags().StringVarP(&output, "output", "o", "", "output format");
  get->Flags().BoolVarP(&watch, "watch", "w", false, "watch");
  get->Flags().StringSliceVarP(&files, "filename", "f", {}, "manifests");
  (void)get->Flags().SetAnnotation("filename", kFilenameExtAnnotation, {"json", "yaml", "yml"});
  get->Flags().StringVarP(&kustomize, "kustomize", "k", "", "kustomization folder");
  (void)get->Flags().SetAnnotation("kustomize", kSubdirsInDirAnnotation, {});
  get->valid_args_function = [](Command&, const Args& args, std::string_view prefix) {
    Completions c;
    c.directive = kShellCompDirectiveNoFileComp;
    if (!args.empty()) return c;
    for (std::string t : {"pods", "services", "secrets"}) {
      if (t.starts_with(prefix)) c.candidates.push_back(t);
    }
    return c;
  };
  Command* g = root->AddCommand(std::move(get));
  (void)g->RegisterFlagCompletionFunc("output", [](Command&, const Args&, std::string_view) {
    return Completions{{"json", "yaml"}, kShellCompDirectiveNoFileComp};
  });
  auto set = std::make_unique<Command>();
  set->use = "set";
  set->short_text = "Set features";
  auto env = std::make_unique<Command>();
  env->use = "env";
  env->short_text = "Update environment";
  env->run = [](Command&, const Args&) {};
  set->AddCommand(std::move(env));
  root->AddCommand(std::move(set));
  return root;
}

// When the bash test runs this binary as the "demo" program, it behaves as that program.
const bool kRunAsDemo = [] {
  if (std::getenv("CLI_COMPLETION_DEMO") == nullptr) return false;
  auto root = DemoTree(std::cout, std::cerr);
  if (std::getenv("CLI_COMPLETION_PLUGIN") != nullptr) {
    root->use = "kubectl-demo";
    root->plugin_host = "kubectl";
  }
  std::vector<std::string> args;
  std::string raw = std::getenv("CLI_COMPLETION_DEMO");
  // Arguments arrive newline-separated in the variable (see CompleteInBash); a trailing
  // empty argument (the word under the cursor) must survive.
  size_t pos = 0;
  while (true) {
    size_t nl = raw.find('\n', pos);
    args.push_back(raw.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the marker line
  root->SetArgs(args);
  auto st = root->Execute();
  std::cout.flush();
  std::_Exit(st ? 0 : 1);
  return true;
}();

std::pair<std::string, std::string> Request(Args args) {
  std::ostringstream out, err;
  auto root = DemoTree(out, err);
  args.insert(args.begin(), "__complete");
  root->SetArgs(args);
  EXPECT_TRUE(root->Execute());
  return {out.str(), err.str()};
}

TEST(CompletionTest, CompleteRequestProtocol) {
  auto [out, err] = Request({""});
  EXPECT_EQ(out,
            "completion\tGenerate the autocompletion script for the specified shell\n"
            "get\tDisplay resources\n"
            "help\tHelp about any command\n"
            "set\tSet features\n"
            ":4\n");
  EXPECT_EQ(err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  const std::vector<std::pair<Args, std::string>> cases = {
      {{"g"}, "get\tDisplay resources\n:4\n"},
      {{"get", "-n", "x", "s"}, "services\nsecrets\n:4\n"},
      {{"get", "pods", ""}, ":4\n"},
      {{"get", "-o", ""}, "json\nyaml\n:4\n"},
      {{"get", "--output="}, "--output=json\n--output=yaml\n:4\n"},
      {{"get", "-f", ""}, "json\nyaml\nyml\n:8\n"},
      {{"get", "pods", "-n", ""}, "default\ndemo\n:4\n"},
      {{"--namespace", ""}, "default\ndemo\n:4\n"},
      {{"get", "-f", "x.yaml", "-k", "d"}, ":16\n"},
      {{"get", "--o"}, "--output\toutput format\n:4\n"},
      {{"get", "-w", "--n"}, "--namespace\tnamespace of the request\n:4\n"},
      {{"set", ""}, "env\tUpdate environment\n:4\n"},
      {{"set", "env", ""}, ":0\n"},
  };
  for (const auto& [args, want] : cases)
    EXPECT_EQ(Request(args).first, want) << testing::PrintToString(args);

  std::ostringstream out2, err2;
  auto root = DemoTree(out2, err2);
  root->SetArgs({"__completeNoDesc", "g"});
  ASSERT_TRUE(root->Execute());
  EXPECT_EQ(out2.str(), "get\n:4\n");
}

TEST(CompletionTest, ScriptsNameTheProgram) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    std::ostringstream out, err;
    auto root = DemoTree(out, err);
    root->SetArgs({"completion", shell});
    ASSERT_TRUE(root->Execute()) << shell;
    EXPECT_NE(out.str().find("demo __complete"), std::string::npos) << shell;
  }
}

// Runs the generated bash script of `program` ("demo", or "kubectl-demo" for the plugin form) in a
// real bash after `prelude`, completing `line` with the function registered for its first word,
// and returns COMPREPLY joined by "|" (sorted when `sorted`, for file names).
std::string CompleteInBash(const std::string& line, const std::string& prelude = "",
                           const std::string& program = "demo", bool sorted = false) {
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // The programs are shell functions that run this test binary in demo mode, passing the
  // arguments one per line.
  std::string script =
      "demo() { local IFS=$'\\n'; CLI_COMPLETION_DEMO=\"marker\"$'\\n'\"$*\" '" + self +
      "'; }\n"
      "kubectl-demo() { CLI_COMPLETION_PLUGIN=1 demo \"$@\"; }\n" +
      prelude + "\nsource <(" + program +
      " completion bash)\n"
      "COMP_LINE='" +
      line +
      "'\n"
      "COMP_POINT=${#COMP_LINE}\n"
      // Bash's own word split, which breaks at '=' as COMP_WORDBREAKS says.
      "COMP_WORDS=()\n"
      "rest=\"$COMP_LINE\"\n"
      "while [[ -n \"$rest\" ]]; do rest=\"${rest#\"${rest%%[! ]*}\"}\"; [[ -z \"$rest\" ]] && "
      "break;\n"
      "  if [[ \"$rest\" == =* ]]; then COMP_WORDS+=(\"=\"); rest=\"${rest:1}\"; continue; fi\n"
      "  w=\"${rest%%[ =]*}\"; COMP_WORDS+=(\"$w\"); rest=\"${rest:${#w}}\"; done\n"
      "[[ \"$COMP_LINE\" == *' ' ]] && COMP_WORDS+=('')\n"
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
      "fn=$(complete -p \"${COMP_WORDS[0]}\" | sed -E 's/.* -F ([^ ]+) .*/\\1/')\n"
      "\"$fn\"\n" +
      (sorted ? "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' '|'\n"
              : "printf '%s|' \"${COMPREPLY[@]}\"\n");
  char path[] = "/tmp/cli_completion_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  std::string cmd = std::string("bash --norc --noprofile ") + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 512> buf{};
  while (p != nullptr && fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  if (p != nullptr) pclose(p);
  unlink(path);
  return out;
}

TEST(CompletionTest, BashScriptCompletesCommandsFlagsAndValues) {
  if (system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"demo ", "completion|get|help|set|"},
      {"demo g", "get|"},
      {"demo set e", "env|"},
      {"demo get --na", "--namespace|"},
      {"demo get -o ", "json|yaml|"},
      {"demo get --output=y", "yaml|"},
      {"demo -n x get se", "services|secrets|"},
      // Words before the cursor are evaluated as the shell would run them.
      {"demo \"$CMD\" e", "env|"},
      {"demo $CMD ", "env|"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(CompleteInBash(line, "CMD=set"), want) << line;
}

// -f offers folders and the files with a listed extension only; -k offers folders.
TEST(CompletionTest, BashScriptFiltersFileNames) {
  if (system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  const std::string files =
      "cd \"$(mktemp -d)\" && trap 'rm -rf \"$PWD\"' EXIT && mkdir dir && "
      "touch a.yaml b.json c.yml notes.txt yaml";
  EXPECT_EQ(CompleteInBash("demo get -f ", files, "demo", true), "a.yaml|b.json|c.yml|dir|");
  EXPECT_EQ(CompleteInBash("demo get -f a", files, "demo", true), "a.yaml|");
  EXPECT_EQ(CompleteInBash("demo get -k ", files, "demo", true), "dir|");
}

// As a plugin, the script completes "kubectl demo ..." and leaves every other kubectl command
// line to the completion kubectl had before.
TEST(CompletionTest, BashScriptOfAPluginRegistersForTheHost) {
  if (system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  const std::string kubectl =
      "_kubectl_before() { COMPREPLY=(from-kubectl); }\n"
      "complete -F _kubectl_before kubectl";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kubectl demo set e", "env|"},         {"kubectl demo ", "completion|get|help|set|"},
      {"kubectl demo get -o ", "json|yaml|"}, {"kubectl get p", "from-kubectl|"},
      {"kubectl dem", "from-kubectl|"},       {"kubectl-demo g", "get|"},
  };
  for (const auto& [line, want] : cases)
    EXPECT_EQ(CompleteInBash(line, kubectl, "kubectl-demo"), want) << line;
  // Without an earlier kubectl completion, other kubectl lines complete nothing (files).
  EXPECT_EQ(CompleteInBash("kubectl get p", "", "kubectl-demo"), "|");
}

}  // namespace
}  // namespace cli

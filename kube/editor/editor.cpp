#include "kube/editor/editor.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "kube/util/log.h"
#include "kube/util/quote.h"

extern char** environ;

namespace kube::editor {
namespace {

// The editor when no variable names one, and the shell that runs command lines with quotes.
constexpr const char* kDefaultEditor = "vi";
constexpr const char* kDefaultShell = "/bin/sh";

std::vector<std::string> shellArgs(const GetEnvFunc& getenv) {
  std::string shell = getenv("SHELL");
  if (shell.empty()) shell = kDefaultShell;
  return {shell, "-c"};
}

std::string join(const std::vector<std::string>& args) {
  return fmt::format("{}", fmt::join(args, " "));
}

// Whether `name` can be run: a path, or a program found on PATH.
bool findable(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// The system's text for `code` as Go prints it ("no such file or directory").
std::string errnoText(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

GetEnvFunc ProcessEnv() {
  return [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return std::string(value != nullptr ? value : "");
  };
}

std::string TempDir(const GetEnvFunc& getenv) {
  std::string dir = getenv("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

Editor NewDefaultEditor(const std::vector<std::string>& envs, const GetEnvFunc& getenv) {
  std::string editor;
  for (const auto& env : envs) {
    editor = getenv(env);
    if (!editor.empty()) break;
  }
  if (editor.empty()) editor = kDefaultEditor;
  if (editor.find(' ') == std::string::npos) return Editor{{editor}, false, TempDir(getenv)};
  if (editor.find_first_of("\"'\\") == std::string::npos) {
    // Split at every blank, as strings.Split does (runs of blanks give empty arguments).
    std::vector<std::string> args;
    size_t start = 0;
    while (true) {
      auto blank = editor.find(' ', start);
      args.push_back(editor.substr(start, blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    return Editor{args, false, TempDir(getenv)};
  }
  // Quoting rules are the shell's business: hand it the line as the user wrote it.
  auto args = shellArgs(getenv);
  args.push_back(editor);
  return Editor{args, true, TempDir(getenv)};
}

std::vector<std::string> Editor::ArgsFor(const std::string& path) const {
  std::vector<std::string> out = args;
  if (shell) {
    out.back() += " " + Quote(path);
  } else {
    out.push_back(path);
  }
  return out;
}

Status Editor::Launch(const std::string& path) const {
  if (args.empty()) return Fail(Error::Format("no editor defined, can't open {}", path));
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  auto argv_strings = ArgsFor(ec ? path : abs.string());
  if (log::V(5)) log::Info(fmt::format("Opening file with editor [{}]", join(argv_strings)));
  // Only a program looked up on PATH can be "not found"; a path that fails to run is a
  // problem with the editor, as Go's os/exec reports them.
  if (argv_strings[0].find('/') == std::string::npos && !findable(argv_strings[0])) {
    return Fail(Error::Format("unable to launch the editor {}", Quote(join(args))));
  }
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return Fail(Error::Format("there was a problem with the editor {}", Quote(join(args))));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Fail(Error::Format("there was a problem with the editor {}", Quote(join(args))));
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail(Error::Format("there was a problem with the editor {}", Quote(join(args))));
  }
  return {};
}

Result<Editor::Edited> Editor::LaunchTempFile(const std::string& prefix, const std::string& suffix,
                                              const std::string& content,
                                              std::string* path_out) const {
  // A random decimal between prefix and suffix, as Go's CreateTemp names files; O_EXCL with
  // mode 0600 makes the file ours alone, and a name already taken is simply drawn again.
  std::random_device random;
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    path = fmt::format("{}/{}{}{}", temp_dir, prefix, static_cast<uint32_t>(random()), suffix);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(Error::Format("open {}: {}", path, errnoText(errno)));
  if (path_out != nullptr) *path_out = path;
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = errnoText(errno);
      ::close(fd);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      if (path_out != nullptr) path_out->clear();
      return Fail(Error::Format("write {}: {}", path, why));
    }
    written += static_cast<size_t>(n);
  }
  // Closed before the editor runs, so that the editor can take the file over.
  ::close(fd);
  KUBE_TRY_STATUS(Launch(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Error::Format("open {}: {}", path, errnoText(errno)));
  std::string edited((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Edited{std::move(edited), path};
}

}  // namespace kube::editor

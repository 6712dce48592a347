#pragma once
// The user's text editor: which program (KUBE_EDITOR, then EDITOR, then vi), how its command
// line is split (at blanks; a value with quotes or backslashes goes to the shell as written),
// and editing a private temporary file with it.
#include <functional>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::editor {

// Reads an environment variable ("" when unset); tests give their own.
using GetEnvFunc = std::function<std::string(const std::string&)>;
GetEnvFunc ProcessEnv();

struct Editor {
  std::vector<std::string> args;  // the program and its arguments
  bool shell = false;             // args end in a command line for "$SHELL -c"
  std::string temp_dir = "/tmp";  // where LaunchTempFile makes its files

  // The command line for `path`: the path appended, or quoted onto the shell's command line.
  std::vector<std::string> ArgsFor(const std::string& path) const;

  // Runs the editor on `path` with the terminal's standard streams and waits for it.
  Status Launch(const std::string& path) const;

  struct Edited {
    std::string content;
    std::string path;  // the file, kept for the caller to remove or name
  };
  // Writes `content` to a new file readable only by the user, named prefix + random + suffix in
  // the temporary directory, opens it in the editor and reads it back. On failure the path (if
  // a file was made) is still reported in `path_out`.
  Result<Edited> LaunchTempFile(const std::string& prefix, const std::string& suffix,
                                const std::string& content, std::string* path_out) const;
};

// The temporary directory as Go names it: TMPDIR when set and not empty, else /tmp. Whether it
// exists is found out when a file is made in it.
std::string TempDir(const GetEnvFunc& getenv);

// The editor named by the first of `envs` that is set, else vi; its files go to TempDir.
Editor NewDefaultEditor(const std::vector<std::string>& envs, const GetEnvFunc& getenv);

}  // namespace kube::editor

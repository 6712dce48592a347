#pragma once
// Reading the key/value sources of a config map as kubectl reads them: "key=value" literals,
// "[key=]path" files and directories, and env files of "KEY=value" lines.
#include <functional>
#include <string>
#include <utility>

#include "kube/util/error.h"

namespace tavor::cmd::create {

// "key=value" split at the first "=": "invalid literal source %v, expected key=value".
kube::Result<std::pair<std::string, std::string>> ParseLiteralSource(const std::string& source);
// "[key=]path": the key defaults to the path's last element.
kube::Result<std::pair<std::string, std::string>> ParseFileSource(const std::string& source);
// Each "KEY=value" line of an env file (blank lines and "#" comments skipped, a line without
// "=" takes the value of that variable from the environment).
kube::Status AddFromEnvFile(const std::string& path,
                            const std::function<kube::Status(std::string, std::string)>& add);

// The problems of a config map key, in the server's words ("" when valid).
std::string ConfigMapKeyErrors(const std::string& key);
// The problems of an environment variable name, joined by `sep`.
std::string EnvVarNameErrors(const std::string& name, const std::string& sep);

bool ValidUTF8(const std::string& bytes);
std::string Base64(const std::string& bytes);

}  // namespace tavor::cmd::create

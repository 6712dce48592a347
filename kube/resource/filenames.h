#pragma once
// The files a -f argument names on disk, found as kubectl finds them. An argument that names
// nothing is taken for a glob. A directory is walked in lexical order (into sub-directories only
// with -R) for its .json, .yaml and .yml entries, and a symbolic link counts as what it is, not
// what it points to: a link named like a manifest is read wherever it points (and fails to open
// when it points nowhere), a link to a directory is not walked.
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::resource {

// The paths an argument stands for: itself when something has its name, else the matches of
// the argument as a glob, in lexical order. Errors: "the path \"P\" does not exist", "pattern
// \"P\" is not valid: syntax error in pattern".
Result<std::vector<std::string>> ExpandFilePattern(const std::string& arg);

// The manifest files one path stands for: itself unless it is a directory, else the files the
// walk finds, named as Go joins paths ("dir/a.yaml" for "./dir/"). Errors: "the path \"P\" does
// not exist", "the path \"P\" cannot be accessed: stat P: <reason>", "error reading \"P\": open
// D: <reason>" (a directory that cannot be read).
Result<std::vector<std::string>> ManifestFiles(const std::string& path, bool recursive);

// Go's text of an errno value ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace kube::resource

#pragma once
// File access of a kustomization build. Each kustomization directory is a root: files it names
// (resources, patches, generator sources) must lie in or below it, while the directories it names
// become roots of their own. A directory that contains a root already being built (itself or an
// ancestor of it) would recurse forever and is refused as a cycle.
#include <memory>
#include <string>

#include "kube/util/error.h"

namespace kube::kustomize {

class Loader {
 public:
  // The loader of the top directory; `dir` as the user typed it (the errors quote it).
  static Result<Loader> ForDirectory(const std::string& dir);

  // The absolute, symlink-free path of this root.
  const std::string& Root() const { return root_; }

  // The content of a file named relative to the root.
  Result<std::string> Load(const std::string& path) const;

  // The loader of a directory named relative to the root.
  Result<Loader> New(const std::string& path) const;

  // The absolute form of a path named relative to the root (for error texts).
  std::string Absolute(const std::string& path) const;

 private:
  Loader(std::string root, std::shared_ptr<const Loader> referrer)
      : root_(std::move(root)), referrer_(std::move(referrer)) {}
  Status ErrIfArgEqualOrHigher(const std::string& candidate) const;

  std::string root_;
  std::shared_ptr<const Loader> referrer_;  // the root that named this one
};

// True for resource and base names kustomize would fetch from a repository or URL.
bool IsRemote(const std::string& path);

}  // namespace kube::kustomize

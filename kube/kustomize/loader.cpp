/*
 * Opens kustomization roots and reads the files they name. ForDirectory makes the top loader, and
 * New derives one for a nested directory that holds a copy of its parent as referrer, forming the
 * chain of roots being built. Names are first made absolute as text and then resolved through
 * symbolic links; the containment check in Load and the cycle check in New both compare the
 * resolved paths.
 */
#include "kube/kustomize/loader.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kube::kustomize {
namespace fs = std::filesystem;

namespace {

// "lstat /x/y: no such file or directory" for the first missing component of `abs`, as the
// symlink evaluation of the other toolchain reports it.
std::string MissingText(const std::string& quoted, const fs::path& abs) {
  // Grows the path one component at a time: for /a/b/c where just /a exists, it stops at /a/b.
  // Links are not followed here, so a dangling link counts as present.
  fs::path probe;
  for (const auto& part : abs) {
    probe /= part;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(probe, ec))) break;
  }
  return fmt::format("evalsymlink failure on '{}' : lstat {}: no such file or directory", quoted,
                     probe.string());
}

// `path` is `dir` itself or lies below it.
bool InOrBelow(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return true;
  // The character after the prefix must be a slash, or /a/bc would pass as lying below /a/b. This
  // relies on both paths being free of trailing slashes.
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

// Judges by prefix alone, without looking at the disk.
bool IsRemote(const std::string& path) {
  static constexpr std::string_view kSchemes[] = {"http://", "https://", "git::", "git@",
                                                  "ssh://",  "file://",  "s3::",  "gh:"};
  for (auto s : kSchemes) {
    if (path.starts_with(s)) return true;
  }
  return path.starts_with("github.com/") || path.starts_with("gitlab.com/") ||
         path.starts_with("bitbucket.org/");
}

Result<Loader> Loader::ForDirectory(const std::string& dir) {
  fs::path abs = fs::absolute(dir).lexically_normal();
  std::error_code ec;
  // Checked ahead of canonical so that a missing directory gets the message that names its first
  // missing component.
  if (!fs::exists(abs, ec)) {
    return Fail(
        fmt::format("must build at directory: not a valid directory: {}", MissingText(dir, abs)));
  }
  auto real = fs::canonical(abs, ec);
  if (ec) return Fail(fmt::format("must build at directory: {}", ec.message()));
  if (!fs::is_directory(real, ec)) {
    // Named as the user wrote it, as kustomize does.
    return Fail(fmt::format("must build at directory: '{}': file is not directory", dir));
  }
  return Loader(real.string(), nullptr);
}

std::string Loader::Absolute(const std::string& path) const {
  fs::path p(path);
  if (p.is_relative()) p = fs::path(root_) / p;
  auto s = p.lexically_normal().string();
  // Normalizing keeps a trailing slash, so /r/base/ becomes /r/base here, while the root / is left
  // as it is.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Result<std::string> Loader::Load(const std::string& path) const {
  const std::string abs = Absolute(path);
  std::error_code ec;
  if (!fs::exists(abs, ec)) return Fail(MissingText(abs, abs));
  auto real = fs::canonical(abs, ec).string();
  if (ec) return Fail(fmt::format("evalsymlink failure on '{}' : {}", abs, ec.message()));
  if (fs::is_directory(real, ec)) return Fail(fmt::format("'{}' must resolve to a file", real));
  // Tested on the resolved path, so a link inside the root that leads outside it is refused.
  if (!InOrBelow(real, root_)) {
    return Fail(fmt::format("security; file '{}' is not in or below '{}'", real, root_));
  }
  std::ifstream in(real, std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: permission denied", real));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Walks from this root up the referrers and refuses a candidate that equals or contains one of
// them. From root /r/prod, both /r/prod and /r are cycles, while the sibling /r/base passes.
Status Loader::ErrIfArgEqualOrHigher(const std::string& candidate) const {
  if (InOrBelow(root_, candidate)) {
    return Fail(fmt::format("cycle detected: candidate root '{}' contains visited root '{}'",
                            candidate, root_));
  }
  if (referrer_) return referrer_->ErrIfArgEqualOrHigher(candidate);
  return {};
}

// Has no containment check, unlike Load, so a directory such as ../base may lie outside this root.
Result<Loader> Loader::New(const std::string& path) const {
  const std::string abs = Absolute(path);
  std::error_code ec;
  if (!fs::exists(abs, ec)) {
    return Fail(
        fmt::format("must build at directory: not a valid directory: {}", MissingText(abs, abs)));
  }
  auto real = fs::canonical(abs, ec).string();
  if (ec) return Fail(fmt::format("must build at directory: {}", ec.message()));
  if (!fs::is_directory(real, ec)) {
    // Named as joined to this root, before links are followed, as kustomize does.
    return Fail(fmt::format("must build at directory: '{}': file is not directory", abs));
  }
  KUBE_TRY_STATUS(ErrIfArgEqualOrHigher(real));
  // The child owns a copy of this loader, so the chain stays valid after the parent loader is
  // gone.
  return Loader(real, std::make_shared<const Loader>(*this));
}

}  // namespace kube::kustomize

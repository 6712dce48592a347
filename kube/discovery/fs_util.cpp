#include "kube/discovery/fs_util.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kube::discovery {
namespace {

// Cache folders and files hold what the server told this user; like kubectl's they are
// readable by the group at most and never by others, whatever the umask allows.
constexpr mode_t kDirMode = 0750;
constexpr mode_t kFileMode = 0660;

// mkdir -p with kDirMode for every folder it creates (the umask may narrow it further).
Status MakeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), kDirMode) != 0 && errno != EEXIST) {
      return Fail(fmt::format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
  }
  return {};
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content) {
  KUBE_TRY_STATUS(MakeDirs(path.parent_path()));
  // mkstemp picks a name nobody could have prepared (a symlink planted at a predictable name
  // would redirect the write) and creates it exclusively with mode 0600.
  std::string pattern = path.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return Fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  std::string tmp(name.data());
  bool ok = ::fchmod(fd, kFileMode) == 0 && WriteAll(fd, content);
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Fail(fmt::format("cannot write {}", path.string()));
  }
  return {};
}

std::string StableHash(std::string_view text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return fmt::format("{:016x}", h);
}

}  // namespace kube::discovery

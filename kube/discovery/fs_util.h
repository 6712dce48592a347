#pragma once
// Small file helpers for the discovery caches: whole-file reads, atomic writes (temp file and
// rename, so a concurrent reader never sees half a document) and a stable hash for file names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::discovery {

std::optional<std::string> ReadFile(const std::filesystem::path& path);
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content);
// FNV-1a, 64 bits, as 16 hex digits.
std::string StableHash(std::string_view text);

}  // namespace kube::discovery

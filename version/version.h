#pragma once
// The program's version, printed by `version`.
namespace tavor {
inline constexpr const char* TavorCtlVersion = "v0.1.3";
}

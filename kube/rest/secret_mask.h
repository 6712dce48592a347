#pragma once
// Secret values kept out of logged bodies. Request logging at -v=8 and above prints request
// and reply bodies; a Secret's data, the stringData it was written with, and the last-applied
// annotation that copies both would otherwise appear there in clear. Keys stay, so the log
// still shows which entries a Secret holds.
#include <string>
#include <string_view>

namespace kube::rest {

// What a masked value is printed as.
inline constexpr std::string_view kMaskedValue = "<masked>";

// `body` as it may be logged. Every Secret in it (the object itself, list items, watch event
// objects, the object inside a last-applied annotation) has its data and stringData values
// masked. A body sent to a secrets path (`path` is the URL path) is a Secret even without a
// kind, as patches are; a JSON patch there has the values of its data operations masked.
// A body that carries no Secret is returned unchanged; one that names secrets but cannot be
// read as JSON is masked whole.
std::string MaskSecretValues(std::string_view body, std::string_view path);

}  // namespace kube::rest

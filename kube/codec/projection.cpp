#include "kube/codec/projection.h"

namespace kube::codec {

Projection& Projection::Member(std::string_view key) {
  auto it = members.find(key);
  if (it == members.end()) it = members.emplace(std::string(key), Projection{}).first;
  return it->second;
}

void Projection::Merge(const Projection& other) {
  if (whole) return;
  if (other.whole) {
    whole = true;
    return;
  }
  // A member only one side names is kept whole when the other side keeps its unnamed members.
  for (auto& [key, member] : members) {
    if (other.others && !other.members.contains(key)) member.KeepWhole();
  }
  for (const auto& [key, member] : other.members) {
    if (auto it = members.find(key); it != members.end()) {
      it->second.Merge(member);
    } else if (!others) {
      members.emplace(key, member);
    }
  }
  others = others || other.others;
}

}  // namespace kube::codec

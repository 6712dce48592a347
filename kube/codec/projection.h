#pragma once
// The parts of a JSON document a reader can ever look at, so that a parser can leave the rest
// out instead of building (and freeing) trees nobody reads: a printer that shows one field of
// each of 5,000 list items needs a few bytes of each, not the whole item.
//
// A projection applies to one value:
//   - `whole`: the value is kept as it is;
//   - an object keeps the members named in `members` (each projected by its own projection) and,
//     when `others` is set, every other member whole; the rest is left out;
//   - an array keeps every element, each projected by this same projection, so indexes, slices
//     and lengths read the same as in the whole array;
//   - anything else (strings, numbers, booleans, null) is kept.
// A field a projection names is therefore present exactly when it is present in the document.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::codec {

struct Projection {
  bool whole = false;
  bool others = false;
  std::map<std::string, Projection, std::less<>> members;

  static Projection Whole() { return Projection{.whole = true, .others = false, .members = {}}; }

  // The projection of member `key`, added (keeping nothing yet) when it is not named.
  Projection& Member(std::string_view key);
  // Keeps the whole value from here down.
  void KeepWhole() { whole = true; }
  // Keeps, in addition, everything `other` keeps.
  void Merge(const Projection& other);
};

// Parses one JSON document as ParseJSON (json.h) does, building only what `keep` keeps. The whole
// text is still read and checked: it is accepted or refused, with the same error, exactly as by
// ParseJSON.
Result<nlohmann::json> ParseJSON(std::string_view text, const Projection& keep);

}  // namespace kube::codec

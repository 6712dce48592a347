#pragma once
// The events section of a description: events found by the described object's reference
// (involvedObject field selectors), oldest last-seen first.
#include <optional>
#include <string>
#include <vector>

#include "kube/describe/describer.h"
#include "kube/describe/text.h"

namespace kube::describe {

using EventList = std::optional<std::vector<json>>;

// The object an event is about; empty fields are not part of the search.
struct ObjectRef {
  std::string kind;
  std::string ns;
  std::string name;
  std::string uid;
};

ObjectRef RefOf(const json& obj);
// The field selector that finds events about `ref`.
std::string EventFieldSelector(const ObjectRef& ref);
Result<std::vector<json>> SearchEvents(Reader& reader, const ObjectRef& ref, int64_t chunk_size);
// SearchEvents when events are asked for, errors ignored (a description shows what it can);
// nullopt leaves the section out.
EventList EventsFor(const Env& env, const json& obj, const DescriberSettings& settings);

void DescribeEvents(std::vector<json> events, PrefixWriter& w, TimePoint now);
inline void DescribeEvents(const EventList& events, PrefixWriter& w, TimePoint now) {
  if (events) DescribeEvents(*events, w, now);
}

}  // namespace kube::describe

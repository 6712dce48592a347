/*
 * Finds the events about one object and prints them as a table. RefOf reduces the object to a
 * reference, EventFieldSelector turns that into a server-side filter, and SearchEvents runs it
 * through the Reader in the object's own namespace. EventsFor wraps this for describers, and
 * DescribeEvents sorts and formats the result. The time passed as `now` is the base for the ages
 * in the table.
 */
#include "kube/describe/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "kube/api/fields.h"
#include "kube/printers/format.h"
#include "kube/util/json_member.h"
#include "kube/util/strings.h"

namespace kube::describe {
namespace {

const api::GroupVersionResource kEvents{"", "v1", "events"};

// A missing, non-string or unparsable timestamp becomes the default TimePoint, so the sort below
// has a value to compare for each event.
TimePoint TimeOf(const json& event, Path path) {
  const json* v = At(event, path);
  if (v == nullptr || !v->is_string()) return TimePoint{};
  return printers::ParseTimestamp(v->get<std::string>()).value_or(TimePoint{});
}

}  // namespace

ObjectRef RefOf(const json& obj) {
  return ObjectRef{Str(obj, {"kind"}), Str(obj, {"metadata", "namespace"}),
                   Str(obj, {"metadata", "name"}), Str(obj, {"metadata", "uid"})};
}

// Name and namespace are included even when empty, kind and uid only when set. The map keeps the
// terms in key order, so equal references give the same selector string.
std::string EventFieldSelector(const ObjectRef& ref) {
  std::map<std::string, std::string> terms;
  terms["involvedObject.name"] = ref.name;
  terms["involvedObject.namespace"] = ref.ns;
  if (!ref.kind.empty()) terms["involvedObject.kind"] = ref.kind;
  if (!ref.uid.empty()) terms["involvedObject.uid"] = ref.uid;
  std::string out;
  for (const auto& [k, v] : terms) {
    if (!out.empty()) out += ",";
    out += k + "=" + api::EscapeFieldValue(v);
  }
  return out;
}

Result<std::vector<json>> SearchEvents(Reader& reader, const ObjectRef& ref, int64_t chunk_size) {
  return reader.List(kEvents, ref.ns, ListQuery{"", EventFieldSelector(ref)}, chunk_size);
}

EventList EventsFor(const Env& env, const json& obj, const DescriberSettings& settings) {
  if (!settings.show_events) return std::nullopt;
  auto events = SearchEvents(*env.reader, RefOf(obj), settings.chunk_size);
  if (!events) return std::vector<json>{};
  return std::move(*events);
}

void DescribeEvents(std::vector<json> events, PrefixWriter& w, TimePoint now) {
  if (events.empty()) {
    w.Write(kLevel0, "Events:\t<none>\n");
    return;
  }
  w.Flush();
  // Being stable, the sort leaves events with equal last timestamps in the order the server
  // returned them.
  std::stable_sort(events.begin(), events.end(), [](const json& a, const json& b) {
    return TimeOf(a, {"lastTimestamp"}) < TimeOf(b, {"lastTimestamp"});
  });
  w.Write(kLevel0, "Events:\n  Type\tReason\tAge\tFrom\tMessage\n");
  w.Write(kLevel1, "----\t------\t----\t----\t-------\n");
  for (const json& e : events) {
    // Events of the newer API carry eventTime (and a series); older ones first/last timestamps
    // and a count.
    const bool has_event_time = Has(e, {"eventTime"});
    std::string first = has_event_time
                            ? TimestampSince(*At(e, {"eventTime"}), now)
                            : TimestampSince(kube::Member(Obj(e, {}), "firstTimestamp"), now);
    // Repeated events show last seen, count and first seen: ages of 2m and 10m with a count of 4
    // give "2m (x4 over 10m)". A series takes precedence over the plain count.
    std::string interval;
    if (Has(e, {"series"})) {
      interval =
          fmt::format("{} (x{} over {})",
                      TimestampSince(kube::Member(Obj(e, {"series"}), "lastObservedTime"), now),
                      Int(e, {"series", "count"}), first);
    } else if (Int(e, {"count"}) > 1) {
      interval = fmt::format("{} (x{} over {})",
                             TimestampSince(kube::Member(Obj(e, {}), "lastTimestamp"), now),
                             Int(e, {"count"}), first);
    } else {
      interval = first;
    }
    std::string source = Str(e, {"source", "component"});
    if (source.empty()) source = Str(e, {"reportingComponent"});
    w.Write(kLevel1, fmt::format("{}\t{}\t{}\t{}\t{}\n", Str(e, {"type"}), Str(e, {"reason"}),
                                 interval, source, TrimSpace(Str(e, {"message"}))));
  }
}

}  // namespace kube::describe

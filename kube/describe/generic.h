#pragma once
// Any object, field by field: the description of kinds without a describer of their own and of
// custom resources.
#include "kube/describe/events.h"

namespace kube::describe {

std::string DescribeGeneric(const json& obj, const EventList& events, TimePoint now);
// "Creation Timestamp" for "creationTimestamp", "API Version" for "apiVersion"; names with
// characters other than letters and "-" stay as they are.
std::string SmartLabelFor(std::string_view field);

}  // namespace kube::describe

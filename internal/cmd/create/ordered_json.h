#pragma once
// The generators build their objects field by field in the order of the API's Go types, since
// kubectl prints such objects (-o json, the last-applied annotation) in that order.
#include "kube/typed/ordered_json.h"

namespace tavor::cmd::create {

using kube::typed::MarshalOrdered;
using kube::typed::Ordered;
using kube::typed::PrintOrderedJSON;
using kube::typed::ToSorted;

}  // namespace tavor::cmd::create

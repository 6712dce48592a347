/*
 * Finds a read time-out in a JSON table kept as a string literal, by product and then by API name.
 * Each kind of miss ends in nullopt, so callers have a single "no entry" case to handle.
 */
#include "sdk/api_timeout.h"

#include <nlohmann/json.hpp>

namespace sdk {

namespace {

// Long-running APIs of the compute service; none of the program's own calls is listed.
constexpr const char* kApiTimeouts = R"json({
  "kivo": {
    "AllocateDedicatedHosts": 10,
    "AttachDisk": 17,
    "CopyImage": 13,
    "CreateDisk": 17,
    "CreateImage": 36,
    "CreateInstance": 86,
    "CreateSnapshot": 40,
    "DeleteInstance": 66,
    "DescribeInstances": 10,
    "ExportImage": 20,
    "ImportImage": 29,
    "ModifyInstanceSpec": 23,
    "RebootInstance": 27,
    "ReInitDisk": 32,
    "ResizeDisk": 29,
    "RunInstances": 86,
    "StartInstance": 46,
    "StopInstance": 27
  }
})json";

}  // namespace

// Both keys are matched exactly, case included: "kivo" with "CopyImage" gives 13 seconds, "Kivo"
// gives nullopt.
std::optional<std::chrono::seconds> getAPIMaxTimeout(const std::string& product,
                                                     const std::string& actionName) {
  // With exceptions turned off, a syntax error in the table yields a discarded value, which the
  // is_object check turns into nullopt.
  nlohmann::json table = nlohmann::json::parse(kApiTimeouts, nullptr, false);
  if (!table.is_object()) return std::nullopt;
  auto p = table.find(product);
  if (p == table.end() || !p->is_object()) return std::nullopt;
  auto a = p->find(actionName);
  if (a == p->end() || !a->is_number_integer() || a->get<long>() == 0) return std::nullopt;
  return std::chrono::seconds(a->get<long>());
}

}  // namespace sdk

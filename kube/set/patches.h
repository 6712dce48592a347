#pragma once
// How the set commands change objects: each selected object goes through the typed round trip,
// the command's change, and a two-way strategic merge patch from before to after. Objects the
// change leaves equal are skipped; the rest are printed as they would be (--local, client dry
// runs) or patched on the server and printed as it answered.
//
//   auto patches = CalculatePatches(infos, [&](api::Object& obj) -> Result<bool> { ... });
//   KUBE_TRY_STATUS(SendPatches(patches, {.local = local, ...}, *printer, out, errors));
//   if (auto agg = NewAggregate(errors)) return Fail(*agg);
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kube/cmdutil/dry_run.h"
#include "kube/printers/printer.h"
#include "kube/resource/info.h"
#include "kube/util/error.h"

namespace kube::set {

// One object's change.
struct ObjectPatch {
  resource::Info* info = nullptr;
  std::optional<Error> err;  // the change or the patch failed
  nlohmann::json patch;      // {} when nothing changed
};

// Changes an object in place: true when the object should be patched, false to leave it out.
using MutateFunc = std::function<Result<bool>(api::Object& obj)>;

// Normalizes each object as the typed API objects would, applies `mutate` and computes the
// patch with the built-in kinds' patch metadata.
std::vector<ObjectPatch> CalculatePatches(const std::vector<std::shared_ptr<resource::Info>>& infos,
                                          const MutateFunc& mutate);

struct SendOptions {
  bool local = false;
  cmdutil::DryRunStrategy strategy = cmdutil::DryRunStrategy::kNone;
  std::string field_manager;
  // Leads the error of a refused patch ("failed to patch image update to pod template: ").
  std::string failure;
  // Runs after each successful patch and before its object is printed; an error ends the run
  // at once with that error.
  std::function<Status()> after_patch;
};

// Sends or prints every patch in order; failures of single objects are added to `errors`.
Status SendPatches(const std::vector<ObjectPatch>& patches, const SendOptions& options,
                   printers::Printer& printer, std::ostream& out, std::vector<Error>& errors);

}  // namespace kube::set

/*
 * Turns a change function into one strategic merge patch per object, then prints the results or
 * sends them to the server. CalculatePatches edits the objects inside the infos in place and
 * returns raw pointers to those infos, so they must outlive the call to SendPatches. A failure
 * travels inside its ObjectPatch and becomes a message only in SendPatches, which lets the
 * remaining objects go on.
 */
#include "kube/set/patches.h"

#include "kube/codec/json.h"
#include "kube/patch/builtin_schema.h"
#include "kube/patch/strategic_merge_patch.h"
#include "kube/rest/client.h"
#include "kube/rest/dynamic.h"
#include "kube/set/pod_template.h"

namespace kube::set {
namespace {

// "deployments/web" (the plain resource, no group) for objects from the server; objects
// worked on locally are named by kind, "deployment.apps/web".
std::string NameInErrors(const resource::Info& info, bool local) {
  if (local) return info.ObjectKindName();
  return info.mapping.resource.resource + "/" + info.name;
}

}  // namespace

std::vector<ObjectPatch> CalculatePatches(const std::vector<std::shared_ptr<resource::Info>>& infos,
                                          const MutateFunc& mutate) {
  std::vector<ObjectPatch> patches;
  for (const auto& info : infos) {
    ObjectPatch p;
    p.info = info.get();
    api::Object& obj = info->object;
    // Normalizing must come before the copy is taken: the fields it fills in are then on both
    // sides of the comparison and stay out of the patch.
    NormalizeAsTyped(obj);
    const api::Object before = obj;
    auto changed = mutate(obj);
    if (!changed) {
      p.err = changed.error();
      patches.push_back(std::move(p));
      continue;
    }
    if (!*changed) continue;
    auto diff = patch::CreateTwoWayStrategicMergePatch(
        before, obj, patch::BuiltinPatchSchema(api::GetGVK(before)));
    if (diff) {
      p.patch = std::move(*diff);
    } else {
      p.err = diff.error();
    }
    patches.push_back(std::move(p));
  }
  return patches;
}

// An ok status only says that the run reached its end. The caller must look at `errors` to learn
// whether single objects failed.
Status SendPatches(const std::vector<ObjectPatch>& patches, const SendOptions& options,
                   printers::Printer& printer, std::ostream& out, std::vector<Error>& errors) {
  for (const auto& p : patches) {
    resource::Info& info = *p.info;
    if (p.err) {
      // The line break is part of kubectl's message; the handler prints it as it is.
      errors.push_back(Error::New("error: " + NameInErrors(info, options.local) + " " +
                                  p.err->Message() + "\n"));
      continue;
    }
    if (p.patch.is_null() || p.patch.empty()) continue;
    if (options.local || options.strategy == cmdutil::DryRunStrategy::kClient) {
      // The change was made in place, so info.object already is the result and can be printed
      // without asking the server.
      if (auto st = printer.PrintObj(info.object, out); !st) errors.push_back(st.error());
      continue;
    }
    rest::PatchOptions patch_options;
    patch_options.dry_run = options.strategy == cmdutil::DryRunStrategy::kServer;
    patch_options.field_manager = options.field_manager;
    auto actual = info.Client().Patch(info.name, rest::kStrategicMergePatchType,
                                      codec::MarshalJSON(p.patch), patch_options);
    if (!actual) {
      errors.push_back(Error::New(options.failure + actual.error().Message()));
      continue;
    }
    // A failure here returns from the whole function: this object is not printed and later patches
    // are not sent, although the server has accepted this one.
    if (options.after_patch) KUBE_TRY_STATUS(options.after_patch());
    // The server's answer is printed as the typed objects print it, like the local result.
    NormalizeAsTyped(*actual);
    if (auto st = printer.PrintObj(*actual, out); !st) errors.push_back(st.error());
  }
  return {};
}

}  // namespace kube::set

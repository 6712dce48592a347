/*
 * Implements the image subcommand, which replaces container images in pod templates. Complete
 * parses CONTAINER=IMAGE pairs into a map and loads the target objects, Validate checks the
 * combination of flags and pairs, and Run writes the images into each pod spec and sends the
 * patches. A container that can't be found is collected as an error without stopping the other
 * changes, so a run can both update objects and fail.
 */
#include <fmt/format.h>

#include "cmd/help/help.h"
#include "internal/cmd/set/set.h"
#include "internal/cmd/set/targets.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/cmdutil/metadata_update.h"
#include "kube/cmdutil/pairs.h"
#include "kube/set/pod_template.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"

namespace tavor::cmd::set {
namespace {

using nlohmann::json;

// WithPodTemplateKinds supplies the list that follows the closing colon.
constexpr const char* kImageLong = R"(
		Update existing container image(s) of resources.

		Possible resources include (case insensitive):)";

// The four %s placeholders match the count given to help::Wrapper in NewCmdImage.
constexpr const char* kImageExample = R"(
		# Set a deployment's nginx container image to 'nginx:1.9.1', and its busybox container image to 'busybox'
		%s set image deployment/nginx busybox=busybox nginx=nginx:1.9.1

		# Update all deployments' and rc's nginx container's image to 'nginx:1.9.1'
		%s set image deployments,rc nginx=nginx:1.9.1 --all

		# Update image of all containers of daemonset abc to 'nginx:1.9.1'
		%s set image daemonset abc *=nginx:1.9.1

		# Print result (in yaml format) of updating nginx container image from local file, without hitting the server
		%s set image -f path/to/file.yaml nginx=nginx:1.9.1 --local -o yaml)";

// Complete fills infos, resources and images; Validate and Run only read them. Since images is a
// map, a container name has at most one image, and pairs are applied in name order rather than the
// order typed.
struct ImageOptions {
  Targets targets{"image updated", "identifying the resource to get from a server."};
  std::vector<std::shared_ptr<kube::resource::Info>> infos;
  std::vector<std::string> resources;
  std::map<std::string, std::string> images;  // container name (or "*") -> image
  kube::IOStreams streams;

  explicit ImageOptions(kube::IOStreams s) : streams(s) {}

  kube::Status Complete(kube::cmdutil::Factory& f, const std::vector<std::string>& args);
  kube::Status Validate() const;
  kube::Status Run();
};

// Sets the image of every container named `name` ("*": all); false when none is.
bool SetImage(json& spec, const char* key, const std::string& name, const std::string& image) {
  // A missing or non-array list counts as not found, which lets Run probe initContainers on specs
  // that have none. The scan doesn't stop at the first hit because "*" has to reach every entry.
  bool found = false;
  if (!spec.contains(key) || !spec[key].is_array()) return false;
  for (auto& c : spec[key]) {
    if (!c.is_object()) continue;
    if (name == "*" || (c.contains("name") && c["name"] == name)) {
      c["image"] = image;
      found = true;
    }
  }
  return found;
}

// Objects are loaded here, ahead of Validate, so a failed lookup is reported before a missing
// image pair is.
kube::Status ImageOptions::Complete(kube::cmdutil::Factory& f,
                                    const std::vector<std::string>& args) {
  KUBE_TRY_STATUS(targets.Complete(f));
  auto [names, pairs] = KUBE_TRY(kube::cmdutil::GetResourcesAndPairs(args, "image"));
  resources = std::move(names);
  // The last argument turns off the removal form, so "app-" is rejected as an invalid image format
  // instead of being read as a deletion.
  images = KUBE_TRY(kube::cmdutil::ParsePairs(pairs, "image", false)).set;
  // Must precede Infos: a named resource would have to be looked up on the server, which --local
  // rules out.
  if (targets.local && !resources.empty()) return kube::Fail(LocalResourceError());
  infos = KUBE_TRY(targets.Infos(f, resources));
  return {};
}

// Gathers all problems and reports them together instead of stopping at the first.
kube::Status ImageOptions::Validate() const {
  std::vector<kube::Error> errors;
  if (targets.all && !targets.selector.empty()) {
    errors.push_back(kube::Error::New("cannot set --all and --selector at the same time"));
  }
  if (resources.empty() && targets.files.Empty()) {
    errors.push_back(kube::Error::New(
        "one or more resources must be specified as <resource> <name> or <resource>/<name>"));
  }
  if (images.empty()) {
    // "*" has to stand alone. A mix such as a=b with *=c would assign two images to container a.
    errors.push_back(kube::Error::New("at least one image update is required"));
  } else if (images.size() > 1 && images.contains("*")) {
    errors.push_back(
        kube::Error::New("all containers are already specified by *, but saw more than one "
                         "container_name=container_image pairs"));
  }
  if (targets.local && targets.strategy == kube::cmdutil::DryRunStrategy::kServer) {
    errors.push_back(kube::Error::New(
        "cannot specify --local and --dry-run=server - did you mean --dry-run=client?"));
  }
  if (auto agg = kube::NewAggregate(std::move(errors))) return kube::Fail(*agg);
  return {};
}

kube::Status ImageOptions::Run() {
  std::vector<kube::Error> errors;
  auto patches =
      kube::set::CalculatePatches(infos, [&](kube::api::Object& obj) -> kube::Result<bool> {
        json* spec = KUBE_TRY(kube::set::PodSpecOf(obj));
        for (const auto& [name, image] : images) {
          // Two separate calls, not one joined with ||, which would skip the main containers once
          // an init container had matched. A name is reported only when neither list has it.
          const bool in_init = SetImage(*spec, "initContainers", name, image);
          const bool in_main = SetImage(*spec, "containers", name, image);
          if (!in_init && !in_main) {
            errors.push_back(
                kube::Error::New("error: unable to find container named " + kube::Quote(name)));
          }
        }
        // Returns true even after a missing container, so the images that were set on this object
        // are still patched.
        return true;
      });
  KUBE_TRY_STATUS(kube::set::SendPatches(
      patches, targets.Sending("failed to patch image update to pod template: "), *targets.printer,
      streams.out, errors));
  if (auto agg = kube::NewAggregate(std::move(errors))) return kube::Fail(*agg);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdImage(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams) {
  auto o = std::make_shared<ImageOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use =
      "image (-f FILENAME | TYPE NAME) CONTAINER_NAME_1=CONTAINER_IMAGE_1 ... "
      "CONTAINER_NAME_N=CONTAINER_IMAGE_N";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Update the image of a pod template";
  cmd->long_text = WithPodTemplateKinds(help::LongDesc(kImageLong));
  cmd->example = help::Examples(help::Wrapper(kImageExample, 4));
  // Shell completion offers only kinds that carry a pod spec or pod template.
  cmd->valid_args_function = kube::cmdutil::SpecifiedResourceTypeAndNameCompletionFunc(
      factory, std::vector<std::string>{"daemonsets", "deployments", "pods", "cronjobs",
                                        "replicasets", "replicationcontrollers", "statefulsets"});
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run());
  };
  o->targets.AddFlags(cmd->Flags(),
                      "Select all resources, in the namespace of the specified resource types",
                      "If true, set image will NOT contact api-server but run locally.");
  // Flags point into the options object, so it has to live as long as the command does.
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::set

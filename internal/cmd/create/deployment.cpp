/*
 * Builds a Deployment with one container per --image and hands it to RunGenerator. The run
 * function takes the name from the first argument and the container command from the rest, refuses
 * a command together with several images, and then calls createDeployment. That function derives
 * container names from the images through containerName and uses one set of labels throughout. The
 * object is put together field by field, in the order the fields are meant to be printed.
 */
#include <fmt/format.h>

#include <random>

#include "cmd/help/help.h"
#include "internal/cmd/create/generator.h"
#include "internal/cmd/create/generators.h"
#include "kube/cmdutil/check_err.h"

namespace tavor::cmd::create {
namespace {

struct DeploymentFlags {
  std::vector<std::string> images;
  // Minus one means no port was asked for. createDeployment tests for port >= 0, so an explicit 0
  // is written out like any other number.
  int port = -1;
  int replicas = 1;
};

// Five characters from the alphabet of generated Kubernetes names (no vowels, no look-alikes).
std::string randomSuffix() {
  static constexpr std::string_view kAlphabet = "bcdfghjklmnpqrstvwxz2456789";
  std::random_device device;
  // Both bounds are inclusive, hence the minus one: 27 characters give the indexes 0 to 26.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string out;
  for (int i = 0; i < 5; ++i) out += kAlphabet[pick(device)];
  return out;
}

// The container name from an image: its last path element without tag or digest, "_" and "."
// made "-" (then made unique with a random suffix, since two images may now share it).
std::string containerName(const std::string& image) {
  // Cutting at the last slash first removes a registry port along with its host, so the colon
  // found next can only belong to a tag or digest: "host:5000/team/my_app:v1" becomes "my_app:v1"
  // and then "my_app".
  std::string name = image.substr(image.rfind('/') == std::string::npos ? 0 : image.rfind('/') + 1);
  if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  // For "nginx@sha256:abc" the colon step leaves "nginx@sha256", and this step leaves "nginx".
  if (auto at = name.find('@'); at != std::string::npos) name.resize(at);
  // Looks at what is left after the cuts, so the dot in "nginx:1.25" does not count and the name
  // stays "nginx", while "my_app" becomes "my-app-" plus five random characters and differs on
  // each run.
  if (name.find_first_of("_.") != std::string::npos) {
    std::replace(name.begin(), name.end(), '_', '-');
    std::replace(name.begin(), name.end(), '.', '-');
    name += "-" + randomSuffix();
  }
  return name;
}

Ordered createDeployment(const GeneratorOptions& o, const DeploymentFlags& d,
                         const std::vector<std::string>& command) {
  // The same labels go to the deployment, its selector and the pod template. The API server
  // rejects a deployment whose selector does not match its template's labels, so they must stay in
  // step.
  Ordered labels = {{"app", o.name}};
  Ordered containers = Ordered::array();
  for (const auto& image : d.images) {
    Ordered c = Ordered::object();
    c["name"] = containerName(image);
    c["image"] = image;
    if (!command.empty()) c["command"] = command;
    c["resources"] = Ordered::object();
    containers.push_back(std::move(c));
  }
  // Only the first container gets the port, however many images there are.
  if (d.port >= 0 && !containers.empty()) {
    // Ports come after the command in the container type.
    Ordered first = Ordered::object();
    // Copies the container key by key to slip ports in just before resources. This relies on
    // resources having been set for every container above; without that key the port would be
    // dropped silently.
    for (const auto& [key, value] : containers[0].items()) {
      if (key == "resources") first["ports"] = Ordered::array({{{"containerPort", d.port}}});
      first[key] = value;
    }
    containers[0] = std::move(first);
  }
  Ordered template_meta = Ordered::object();
  template_meta["creationTimestamp"] = nullptr;
  template_meta["labels"] = labels;
  Ordered spec = Ordered::object();
  spec["replicas"] = d.replicas;
  spec["selector"] = {{"matchLabels", labels}};
  spec["template"] = {{"metadata", template_meta}, {"spec", {{"containers", containers}}}};
  spec["strategy"] = Ordered::object();
  return Ordered{{"kind", "Deployment"},
                 {"apiVersion", "apps/v1"},
                 {"metadata", NewObjectMeta(o.name, o.ObjectNamespace(), labels)},
                 {"spec", spec},
                 {"status", Ordered::object()}};
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateDeployment(std::shared_ptr<kube::cmdutil::Factory> f,
                                                     kube::IOStreams streams) {
  auto flags = std::make_shared<GeneratorFlags>();
  auto d = std::make_shared<DeploymentFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "deployment NAME --image=image -- [COMMAND] [args...]";
  cmd->disable_flags_in_use_line = true;
  cmd->aliases = {"deploy"};
  cmd->short_text = "Create a deployment with the specified name";
  cmd->long_text = help::LongDesc("Create a deployment with the specified name.");
  cmd->example = help::Examples(help::Wrapper(R"(
		# Create a deployment named my-dep that runs the busybox image
		%s create deployment my-dep --image=busybox

		# Create a deployment with a command
		%s create deployment my-dep --image=busybox -- date

		# Create a deployment named my-dep that runs the nginx image with 3 replicas
		%s create deployment my-dep --image=nginx --replicas=3

		# Create a deployment named my-dep that runs the busybox image and expose port 5701
		%s create deployment my-dep --image=busybox --port=5701

		# Create a deployment named my-dep that runs multiple containers
		%s create deployment my-dep --image=busybox:latest --image=ubuntu:latest --image=nginx)",
                                              5));
  cmd->run = [f, flags, d, streams](cli::Command& c, const cli::Args& args) {
    auto o = CompleteGenerator(*f, c, args, *flags);
    if (kube::cmdutil::CheckErr(o)) return;
    std::vector<std::string> command;
    // The first argument is the deployment's name: my-dep date -u gives the command date -u. With
    // the name alone the command stays empty and is left out of the container.
    if (args.size() > 1) command.assign(args.begin() + 1, args.end());
    // createDeployment would give the command to every container, so the combination is refused
    // before the object is built.
    if (d->images.size() > 1 && !command.empty()) {
      kube::cmdutil::CheckErr(
          kube::Error::New("cannot specify multiple --image options and command"));
      return;
    }
    auto wrap = [](const kube::Error& e) {
      return kube::Error::Format("failed to create deployment: {}", e.Message());
    };
    kube::cmdutil::CheckErr(RunGenerator(
        *f, *flags, *o,
        Generated{createDeployment(*o, *d, command), {"apps", "v1", "deployments"}, true, wrap},
        streams));
  };
  auto& fl = cmd->Flags();
  flags->AddFlags(fl);
  fl.StringSliceVar(&d->images, "image", {},
                    "Image names to run. A deployment can have multiple images set for "
                    "multi-container pod.");
  (void)cmd->MarkFlagRequired("image");
  fl.IntVar(&d->port, "port", -1, "The containerPort that this deployment exposes.");
  fl.IntVarP(&d->replicas, "replicas", "r", 1, "Number of replicas to create. Default is 1.");
  flags->AddFieldManagerFlag(fl);
  // Keeps both structs alive for the flag set, which writes into them through plain pointers.
  cmd->Retain(flags);
  cmd->Retain(d);
  return cmd;
}

}  // namespace tavor::cmd::create

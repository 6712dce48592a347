/*
 * Builds the "create service" group and its four sub-commands from one table of variants. Each
 * sub-command parses into its own ServiceFlags, and its run goes through CompleteGenerator,
 * validateService, createService and RunGenerator, stopping at the first error. Port specifiers
 * are parsed while the object is built, so a malformed one is reported after the checks on the
 * flags as a whole. The number and name parsers follow Go's rules and wording, because their
 * messages reach the user.
 */
#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>

#include "cmd/help/help.h"
#include "internal/cmd/create/generator.h"
#include "internal/cmd/create/generators.h"
#include "kube/api/validation.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/subcommand_run.h"
#include "kube/util/quote.h"

namespace tavor::cmd::create {
namespace {

// One structure serves all four variants. A variant that does not register some flag leaves that
// field at its default, and createService omits an empty address, an empty external name or a zero
// node port from the object.
struct ServiceFlags {
  std::string type;  // "ClusterIP", "NodePort", "LoadBalancer", "ExternalName"
  std::vector<std::string> tcp;
  std::string cluster_ip;
  std::string external_name;
  int node_port = 0;
};

// Go's strconv.ParseUint(text, 10, 16) with its error texts.
kube::Result<int> parsePort(const std::string& text) {
  auto fail = [&](const char* why) {
    return kube::Fail(
        kube::Error::Format("strconv.ParseUint: parsing {}: {}", kube::Quote(text), why));
  };
  // from_chars stops at the first character it can't use, so without this check "80x" would pass
  // as 80. An empty text is refused here too.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return fail("invalid syntax");
  }
  // Wider than a port so that a number such as 70000 parses and then fails the range test; one too
  // long even for this type fails through ec with the same message.
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value > 65535) return fail("value out of range");
  return static_cast<int>(value);
}

// Go's strconv.Atoi: optional sign, decimal digits, within 64 bits.
std::optional<long long> atoi(const std::string& text) {
  std::string_view digits = text;
  // Removes one sign at most, for the digit check alone: "+", "-" and "+-5" are all refused.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  long long value = 0;
  // from_chars accepts a leading "-" but not a "+", so the plus is skipped: "+80" gives 80 and
  // "-5" gives -5. Reading text[0] needs the check above, which has already turned an empty text
  // away.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // A number beyond 64 bits counts as no number, so parsePorts goes on to judge it as a port name.
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Gathers all the broken rules instead of stopping at the first; an empty list means the name is
// valid. An empty name, as in "80:", breaks two: the character set and the need for a letter.
std::vector<std::string> portNameErrors(const std::string& name) {
  // RE2, not std::regex: the standard one recurses per character and overflows the stack on a
  // long argument.
  static const re2::RE2 kCharset("^[-a-z0-9]+$");
  static const re2::RE2 kLetter("[a-z]");
  std::vector<std::string> errs;
  if (name.size() > 15) errs.push_back("must be no more than 15 characters");
  if (!re2::RE2::FullMatch(name, kCharset)) {
    errs.push_back("must contain only alpha-numeric characters (a-z, 0-9), and hyphens (-)");
  }
  if (!re2::RE2::PartialMatch(name, kLetter))
    errs.push_back("must contain at least one letter (a-z)");
  if (name.find("--") != std::string::npos) {
    errs.push_back("must not contain consecutive hyphens (--)");
  }
  if (!name.empty() && (name.front() == '-' || name.back() == '-')) {
    errs.push_back("must not begin or end with a hyphen (-)");
  }
  return errs;
}

// "<port>[:<targetPort>]", the target a number or a port name.
kube::Result<std::pair<int, Ordered>> parsePorts(const std::string& spec) {
  auto colon = spec.find(':');
  // With no colon, substr takes the whole text, and that port then serves as its own target: "443"
  // gives port 443 and target 443.
  int port = KUBE_TRY(parsePort(spec.substr(0, colon)));
  if (colon == std::string::npos) return std::pair{port, Ordered(port)};
  std::string target = spec.substr(colon + 1);
  // Only the first two parts count, as strings.Split then [1] reads them.
  if (auto next = target.find(':'); next != std::string::npos) target.resize(next);
  // The number is tried first, so "80:0" gets the range message and not one about names. The
  // result keeps its kind: "80:8080" yields the number 8080, "80:http" the string "http".
  if (auto number = atoi(target)) {
    if (*number < 1 || *number > 65535) {
      return kube::Fail(kube::Error::New("must be between 1 and 65535, inclusive"));
    }
    return std::pair{port, Ordered(static_cast<int>(*number))};
  }
  if (auto errs = portNameErrors(target); !errs.empty()) {
    return kube::Fail(kube::Error::Format("{}", fmt::join(errs, ",")));
  }
  return std::pair{port, Ordered(target)};
}

// Checks the flags that depend on each other, before any port is parsed.
kube::Status validateService(const ServiceFlags& s) {
  if (s.cluster_ip == "None" && s.type != "ClusterIP") {
    return kube::Fail(
        kube::Error::New("ClusterIP=None can only be used with ClusterIP service type"));
  }
  // A headless service and an ExternalName may go without ports; the rest need at least one.
  if (s.cluster_ip != "None" && s.tcp.empty() && s.type != "ExternalName") {
    return kube::Fail(kube::Error::New("at least one tcp port specifier must be provided"));
  }
  if (s.type == "ExternalName" && !kube::api::IsDNS1123Subdomain(s.external_name).empty()) {
    return kube::Fail(kube::Error::Format("invalid service external name {}", s.external_name));
  }
  return {};
}

// Turns the checked flags into the Service object. The keys are set in the order JSON output
// should show them, so moving a line here changes what is printed.
kube::Result<Ordered> createService(const GeneratorOptions& o, const ServiceFlags& s) {
  Ordered ports = Ordered::array();
  for (const auto& spec : s.tcp) {
    auto [port, target] = KUBE_TRY(parsePorts(spec));
    // The port's name comes from the specifier as typed: "80:http" becomes "80-http" and "443"
    // stays "443".
    std::string name = spec;
    std::replace(name.begin(), name.end(), ':', '-');
    Ordered p = Ordered::object();
    p["name"] = name;
    p["protocol"] = "TCP";
    p["port"] = port;
    p["targetPort"] = target;
    // Zero stands for no --node-port, and the key is then left out.
    if (s.node_port != 0) p["nodePort"] = s.node_port;
    ports.push_back(std::move(p));
  }
  // The same pair is the service's own label and its selector, so it picks pods labelled app=NAME,
  // as "create deployment" labels them.
  Ordered app = {{"app", o.name}};
  Ordered spec = Ordered::object();
  // An empty list is left out altogether, as for a headless service without --tcp.
  if (!ports.empty()) spec["ports"] = ports;
  spec["selector"] = app;
  if (!s.cluster_ip.empty()) spec["clusterIP"] = s.cluster_ip;
  spec["type"] = s.type;
  if (!s.external_name.empty()) spec["externalName"] = s.external_name;
  return Ordered{{"kind", "Service"},
                 {"apiVersion", "v1"},
                 {"metadata", NewObjectMeta(o.name, o.ObjectNamespace(), app)},
                 {"spec", spec},
                 {"status", {{"loadBalancer", Ordered::object()}}}};
}

// What differs between the sub-commands. The type goes into the object and also decides which
// extra flags are registered; placeholders must equal the number of %s in the example, which is 2
// for ClusterIP and 1 for the others.
struct Variant {
  std::string type;
  std::string use;
  std::string short_text;
  std::string long_text;
  std::string example;
  int placeholders;
};

std::unique_ptr<cli::Command> newServiceCommand(std::shared_ptr<kube::cmdutil::Factory> f,
                                                kube::IOStreams streams, const Variant& v) {
  auto flags = std::make_shared<GeneratorFlags>();
  auto s = std::make_shared<ServiceFlags>();
  s->type = v.type;
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = v.use;
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = v.short_text;
  cmd->long_text = help::LongDesc(v.long_text);
  cmd->example = help::Examples(help::Wrapper(v.example, v.placeholders));
  // Completion comes first, so a missing NAME is reported before a missing port.
  cmd->run = [f, flags, s, streams](cli::Command& c, const cli::Args& args) {
    auto o = CompleteGenerator(*f, c, args, *flags);
    if (kube::cmdutil::CheckErr(o)) return;
    if (kube::cmdutil::CheckErr(validateService(*s))) return;
    auto obj = createService(*o, *s);
    if (kube::cmdutil::CheckErr(obj)) return;
    // Copied so that the error function owns its text and does not depend on the flags. A refusal
    // then reads "failed to create NodePort service: ..." with the server's message at the end.
    std::string type = s->type;
    auto wrap = [type](const kube::Error& e) {
      return kube::Error::Format("failed to create {} service: {}", type, e.Message());
    };
    kube::cmdutil::CheckErr(RunGenerator(
        *f, *flags, *o, Generated{std::move(*obj), {"", "v1", "services"}, true, wrap}, streams));
  };
  auto& fl = cmd->Flags();
  flags->AddFlags(fl);
  if (v.type == "ExternalName") {
    fl.StringVar(&s->external_name, "external-name", "", "External name of service");
    (void)cmd->MarkFlagRequired("external-name");
  }
  // A slice flag splits on commas, so "--tcp=80:http,443" gives two specifiers.
  fl.StringSliceVar(&s->tcp, "tcp", {},
                    v.type == "ClusterIP"
                        ? "Port pairs can be specified as '<port>:<targetPort>'."
                        : "Port pairs can be specified as '<port>:<targetPort>'.");
  if (v.type == "ClusterIP") {
    fl.StringVar(&s->cluster_ip, "clusterip", "",
                 "Assign your own ClusterIP or set to 'None' for a 'headless' service (no "
                 "loadbalancing).");
  }
  if (v.type == "NodePort") {
    fl.IntVar(&s->node_port, "node-port", 0,
              "Port used to expose the service on each node in a cluster.");
  }
  flags->AddFieldManagerFlag(fl);
  // The flag set holds pointers into both structures, so the command keeps them alive for as long
  // as it exists itself.
  cmd->Retain(flags);
  cmd->Retain(s);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateService(std::shared_ptr<kube::cmdutil::Factory> f,
                                                  kube::IOStreams streams) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "service";
  cmd->aliases = {"svc"};
  cmd->short_text = "Create a service using a specified subcommand";
  cmd->long_text = "Create a service using a specified subcommand.";
  cmd->run = kube::cmdutil::DefaultSubCommandRun(streams.err);

  const Variant variants[] = {
      {"ClusterIP", "clusterip NAME [--tcp=<port>:<targetPort>] [--dry-run=server|client|none]",
       "Create a ClusterIP service", "Create a ClusterIP service with the specified name.",
       R"(
		# Create a new ClusterIP service named my-cs
		%s create service clusterip my-cs --tcp=5678:8080

		# Create a new ClusterIP service named my-cs (in headless mode)
		%s create service clusterip my-cs --clusterip="None")",
       2},
      {"NodePort", "nodeport NAME [--tcp=port:targetPort] [--dry-run=server|client|none]",
       "Create a NodePort service", "Create a NodePort service with the specified name.", R"(
		# Create a new NodePort service named my-ns
		%s create service nodeport my-ns --tcp=5678:8080)",
       1},
      {"LoadBalancer", "loadbalancer NAME [--tcp=port:targetPort] [--dry-run=server|client|none]",
       "Create a LoadBalancer service", "Create a LoadBalancer service with the specified name.",
       R"(
		# Create a new LoadBalancer service named my-lbs
		%s create service loadbalancer my-lbs --tcp=5678:8080)",
       1},
      {"ExternalName",
       "externalname NAME --external-name external.name [--dry-run=server|client|none]",
       "Create an ExternalName service", R"(
		Create an ExternalName service with the specified name.

		ExternalName service references to an external DNS address instead of
		only pods, which will allow application authors to reference services
		that exist off platform, on other clusters, or locally.)",
       R"(
		# Create a new ExternalName service named my-ns
		%s create service externalname my-ns --external-name bar.com)",
       1},
  };
  // The table is local and gone once this function returns, so newServiceCommand copies what it
  // needs and its run function must not capture the variant by reference.
  for (const auto& v : variants) cmd->AddCommand(newServiceCommand(f, streams, v));
  return cmd;
}

}  // namespace tavor::cmd::create

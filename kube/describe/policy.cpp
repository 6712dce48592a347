/*
 * Turns NetworkPolicy and PodDisruptionBudget objects, held as JSON, into the text that a describe
 * command prints. Both entry points write fields in display order into a local TabbedText and
 * return its string at the end, so the order of the writes is the layout of the output. For a
 * network policy, Rules walks one direction at a time and hands ports to RulePort and peers to
 * RulePeers. The helpers keep no state of their own and share only the writer passed to them.
 */
#include "kube/describe/policy.h"

#include <fmt/format.h>

#include <algorithm>

#include "kube/util/json_member.h"

namespace kube::describe {
namespace {

// Put into the text itself, in addition to the level given to Write, so rule lines sit deeper than
// the "Allowing ... traffic:" heading above them.
constexpr std::string_view kIndent = "    ";

// A port of a rule: "6379/TCP", "8000-9000/TCP"; a missing port prints as Go prints a nil
// pointer.
std::string RulePort(const json& port) {
  // The port may be a number or a name, hence IntOrString. A rule with only protocol UDP gives "To
  // Port: <nil>/UDP".
  std::string number = Has(port, {"port"}) ? IntOrString(*At(port, {"port"})) : "<nil>";
  // TCP is the Kubernetes default when a rule names no protocol.
  std::string protocol = Has(port, {"protocol"}) ? Str(port, {"protocol"}) : "TCP";
  // An endPort turns the port into the lower bound of a range: port 8000 with endPort 9000 gives
  // "To Port Range: 8000-9000/TCP".
  if (Has(port, {"endPort"})) {
    return fmt::format("To Port Range: {}-{}/{}", number, Int(port, {"endPort"}), protocol);
  }
  return fmt::format("To Port: {}/{}", number, protocol);
}

// The peers of one rule ("From:" or "To:" blocks); a peer prints its selectors, or else its
// address block.
void RulePeers(PrefixWriter& w, const json& peers, std::string_view title) {
  // Each peer gets its own title line, because the peers of a rule are alternatives, while the two
  // selectors inside one peer must both match.
  for (const auto& peer : peers) {
    w.Write(kLevel0, fmt::format("{}{}:\n", kIndent, title));
    const bool pods = Has(peer, {"podSelector"});
    const bool namespaces = Has(peer, {"namespaceSelector"});
    if (namespaces) {
      w.Write(kLevel1, fmt::format("{}NamespaceSelector: {}\n", kIndent,
                                   FormatLabelSelector(Obj(peer, {"namespaceSelector"}))));
    }
    if (pods) {
      w.Write(kLevel1, fmt::format("{}PodSelector: {}\n", kIndent,
                                   FormatLabelSelector(Obj(peer, {"podSelector"}))));
    }
    // The API does not allow an address block beside a selector in one peer, so the block is
    // looked at only when both selectors are absent.
    if (!pods && !namespaces && Has(peer, {"ipBlock"})) {
      std::string except;
      for (const auto& e : StrList(peer, {"ipBlock", "except"})) {
        // The separator goes in front of every entry but the first, so two entries read "a, b" and
        // none leaves the text empty.
        except += (except.empty() ? "" : ", ") + e;
      }
      w.Write(kLevel1, fmt::format("{}IPBlock:\n", kIndent));
      w.Write(kLevel2, fmt::format("{}CIDR: {}\n", kIndent, Str(peer, {"ipBlock", "cidr"})));
      w.Write(kLevel2, fmt::format("{}Except: {}\n", kIndent, except));
    }
  }
}

// The ingress ("from") or egress ("to") rules of a policy, separated by dashes.
void Rules(PrefixWriter& w, const json& rules, const char* peers_field, std::string_view title,
           std::string_view direction, std::string_view unrestricted) {
  // No rules in an affected direction means nothing is allowed. This differs from a rule that is
  // present but empty, which allows everything and reaches the loop below.
  if (rules.empty()) {
    w.Write(kLevel0, fmt::format("{}<none> (Selected pods are isolated for {} connectivity)\n",
                                 kIndent, direction));
    return;
  }
  // An index is used rather than a range loop because the separator at the end of the body must
  // know whether this is the last rule.
  for (size_t i = 0; i < rules.size(); ++i) {
    const json& rule = rules[i];
    const json& ports = Arr(rule, {"ports"});
    // An empty port list places no limit on ports, so it is spelled out instead of leaving the
    // line away. The same holds for an empty peer list below.
    if (ports.empty()) {
      w.Write(kLevel0, fmt::format("{}To Port: <any> (traffic allowed to all ports)\n", kIndent));
    }
    for (const auto& port : ports) w.Write(kLevel0, fmt::format("{}{}\n", kIndent, RulePort(port)));
    const json& peers = Arr(rule, {peers_field});
    if (peers.empty()) {
      w.Write(kLevel0, fmt::format("{}{}: <any> (traffic not restricted by {})\n", kIndent, title,
                                   unrestricted));
    } else {
      RulePeers(w, peers, title);
    }
    // Dashes go between rules only: three rules give two dashed lines.
    if (i + 1 != rules.size()) w.Write(kLevel0, fmt::format("{}----------\n", kIndent));
  }
}

}  // namespace

std::string DescribeNetworkPolicy(const json& policy) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(policy, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(policy, {"metadata", "namespace"})));
  w.Write(kLevel0,
          fmt::format("Created on:\t{}\n",
                      FormatGoTime(kube::Member(Obj(policy, {"metadata"}), "creationTimestamp"))));
  PrintLabelsMultiline(w, "Labels", StrMap(policy, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(policy, {"metadata", "annotations"}));

  const json& spec = Obj(policy, {"spec"});
  w.Write(kLevel0, "Spec:\n");
  // Written without a newline; one of the two branches below must finish the line.
  w.Write(kLevel1, "PodSelector: ");
  const json& selector = Obj(spec, {"podSelector"});
  // A selector with neither labels nor expressions selects every pod in the namespace, so it gets
  // its own wording instead of the output of FormatLabelSelector.
  if (Obj(selector, {"matchLabels"}).empty() && Arr(selector, {"matchExpressions"}).empty()) {
    w.Write(kLevel2, "<none> (Allowing the specific traffic to all pods in this namespace)\n");
  } else {
    w.Write(kLevel2, FormatLabelSelector(selector) + "\n");
  }

  // Only the policy types decide which directions the policy affects.
  const auto types = StrList(spec, {"policyTypes"});
  // Exact, case-sensitive match against the listed types. With an empty list both directions print
  // as not affected, even if the spec carries rules.
  auto affects = [&](std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  if (affects("Ingress")) {
    w.Write(kLevel1, "Allowing ingress traffic:\n");
    Rules(w, Arr(spec, {"ingress"}), "from", "From", "ingress", "source");
  } else {
    w.Write(kLevel1, "Not affecting ingress traffic\n");
  }
  if (affects("Egress")) {
    w.Write(kLevel1, "Allowing egress traffic:\n");
    Rules(w, Arr(spec, {"egress"}), "to", "To", "egress", "destination");
  } else {
    w.Write(kLevel1, "Not affecting egress traffic\n");
  }
  std::string joined;
  for (const auto& t : types) joined += (joined.empty() ? "" : ", ") + t;
  w.Write(kLevel1, fmt::format("Policy Types: {}\n", StringOrNone(joined)));
  return w.String();
}

std::string DescribePodDisruptionBudget(const json& pdb, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(pdb, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(pdb, {"metadata", "namespace"})));
  // At is dereferenced only after Has found the same path; keep the two paths in step.
  // minAvailable wins if both fields are present, and with neither the line is left out.
  // IntOrString handles a count such as 2 as well as a percentage such as "50%".
  if (Has(pdb, {"spec", "minAvailable"})) {
    w.Write(kLevel0,
            fmt::format("Min available:\t{}\n", IntOrString(*At(pdb, {"spec", "minAvailable"}))));
  } else if (Has(pdb, {"spec", "maxUnavailable"})) {
    w.Write(kLevel0, fmt::format("Max unavailable:\t{}\n",
                                 IntOrString(*At(pdb, {"spec", "maxUnavailable"}))));
  }
  // A missing selector prints as <unset>, which keeps it apart from one that is present but
  // selects by nothing.
  if (Has(pdb, {"spec", "selector"})) {
    w.Write(kLevel0,
            fmt::format("Selector:\t{}\n", FormatLabelSelector(Obj(pdb, {"spec", "selector"}))));
  } else {
    w.Write(kLevel0, "Selector:\t<unset>\n");
  }
  w.Write(kLevel0, "Status:\n");
  w.Write(kLevel2,
          fmt::format("Allowed disruptions:\t{}\n", Int(pdb, {"status", "disruptionsAllowed"})));
  w.Write(kLevel2, fmt::format("Current:\t{}\n", Int(pdb, {"status", "currentHealthy"})));
  w.Write(kLevel2, fmt::format("Desired:\t{}\n", Int(pdb, {"status", "desiredHealthy"})));
  w.Write(kLevel2, fmt::format("Total:\t{}\n", Int(pdb, {"status", "expectedPods"})));
  DescribeEvents(events, w, now);
  return w.String();
}

}  // namespace kube::describe

/*
 * Checks names, label keys and label values against Kubernetes syntax and returns messages in the
 * server's wording; an empty vector means the value is valid. Length and pattern are tested
 * separately, so one value can yield several messages. The format strings serve both as the
 * matching patterns and as the text quoted in errors, so a change to one alters both. The compiled
 * patterns are shared, read-only statics.
 */
#include "kube/api/validation.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace kube::api {
namespace {

// The optional group lets a single character match, while the last class forces an alphanumeric
// end. At least one character is required, so an empty string fails.
constexpr std::string_view kQualifiedNameFmt = "([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]";
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
constexpr std::string_view kDNS1123LabelFmt = "[a-z0-9]([-a-z0-9]*[a-z0-9])?";
constexpr std::string_view kDNS1123LabelErrMsg =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character";
constexpr std::string_view kDNS1123SubdomainErrMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character";

std::string SubdomainFmt() { return fmt::format("{0}(\\.{0})*", kDNS1123LabelFmt); }

// Mirrors the server's wording, including its doubled blanks between examples.
std::string RegexError(std::string_view msg, std::string_view regex,
                       std::initializer_list<std::string_view> examples) {
  std::string out(msg);
  if (examples.size() == 0)
    return out + " (regex used for validation is '" + std::string(regex) + "')";
  // One example gives "(e.g. 'example.com', regex used for validation is '...')"; each example
  // brings its own trailing comma and blank.
  out += " (e.g. ";
  bool first = true;
  for (auto ex : examples) {
    if (!first) out += " or ";
    first = false;
    out += "'" + std::string(ex) + "', ";
  }
  return out + "regex used for validation is '" + std::string(regex) + "')";
}

std::string MaxLenError(int n) { return fmt::format("must be no more than {} characters", n); }

// The whole value must match, so the patterns need no anchors of their own.
bool FullMatch(std::string_view value, const RE2& re) { return RE2::FullMatch(value, re); }

// Compiled on first use and then reused; C++ makes the initialisation of a local static safe
// across threads.
const RE2& QualifiedNameRE() {
  static const RE2 re{std::string(kQualifiedNameFmt)};
  return re;
}
const RE2& LabelRE() {
  static const RE2 re{std::string(kDNS1123LabelFmt)};
  return re;
}
const RE2& SubdomainRE() {
  static const RE2 re{SubdomainFmt()};
  return re;
}

}  // namespace

std::vector<std::string> IsDNS1123Subdomain(std::string_view value) {
  std::vector<std::string> errs;
  // The limit counts bytes of the whole value, not of each dot-separated part.
  if (value.size() > 253) errs.push_back(MaxLenError(253));
  if (!FullMatch(value, SubdomainRE())) {
    errs.push_back(RegexError(kDNS1123SubdomainErrMsg, SubdomainFmt(), {"example.com"}));
  }
  return errs;
}

std::vector<std::string> IsDNS1123Label(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > 63) errs.push_back(MaxLenError(63));
  if (!FullMatch(value, LabelRE())) {
    errs.push_back(RegexError(kDNS1123LabelErrMsg, kDNS1123LabelFmt, {"my-name", "123-abc"}));
  }
  return errs;
}

std::vector<std::string> IsQualifiedName(std::string_view value) {
  std::vector<std::string> errs;
  std::string_view name = value;
  auto slash = value.find('/');
  if (slash != std::string_view::npos) {
    if (value.find('/', slash + 1) != std::string_view::npos) {
      errs.push_back(
          "a qualified name " +
          RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}) +
          " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
      // With two slashes there is no telling prefix from name, so the part checks are skipped.
      return errs;
    }
    std::string_view prefix = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part must be non-empty");
    } else {
      // Each subdomain message is passed on with its part named, so a prefix that is both too long
      // and malformed gives two entries.
      for (auto& msg : IsDNS1123Subdomain(prefix)) errs.push_back("prefix part " + msg);
    }
  }
  // An empty name, as in "example.com/", is reported twice: here and by the pattern below.
  if (name.empty()) {
    errs.push_back("name part must be non-empty");
  } else if (name.size() > 63) {
    errs.push_back("name part " + MaxLenError(63));
  }
  if (!FullMatch(name, QualifiedNameRE())) {
    errs.push_back("name part " + RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt,
                                             {"MyName", "my.name", "123-abc"}));
  }
  return errs;
}

std::vector<std::string> IsValidLabelValue(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > 63) errs.push_back(MaxLenError(63));
  // Empty values are legal but the shared pattern rejects them, hence the guard. The "(...)?" form
  // appears only in the message, to show that empty is allowed.
  if (!value.empty() && !FullMatch(value, QualifiedNameRE())) {
    errs.push_back(RegexError(kLabelValueErrMsg, fmt::format("({})?", kQualifiedNameFmt),
                              {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

}  // namespace kube::api

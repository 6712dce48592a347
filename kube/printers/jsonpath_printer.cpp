/*
 * Prints objects through a JSONPath template and reads template files into strings. New parses the
 * text once and keeps both the raw text and the parsed path in Impl. PrintObj runs that path on an
 * object and falls back on the raw text to explain a failed run. ListItemFields asks the same path
 * which parts of a list's items it reads.
 */
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kube/jsonpath/jsonpath.h"
#include "kube/printers/format.h"
#include "kube/printers/template.h"
#include "kube/util/quote.h"

namespace kube::printers {

using nlohmann::json;

Result<std::string> ReadTemplateFile(const std::string& path, std::string_view error_prefix) {
  std::ifstream in(path, std::ios::binary);
  // errno has to be read right after the failed open, since a later library call may overwrite it.
  if (!in) {
    // Go words errors of open(2) as "open <path>: <lower-case strerror>".
    std::string reason = std::strerror(errno);
    if (!reason.empty())
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Fail(fmt::format("{} {}, open {}: {}\n", error_prefix, path, path, reason));
  }
  std::ostringstream buf;
  // An empty file inserts no characters and sets failbit on buf, but str() still returns an empty
  // string.
  buf << in.rdbuf();
  return buf.str();
}

struct JSONPathPrinter::Impl {
  std::string raw;
  jsonpath::JSONPath path;
};

JSONPathPrinter::JSONPathPrinter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JSONPathPrinter::~JSONPathPrinter() = default;

Result<std::unique_ptr<JSONPathPrinter>> JSONPathPrinter::New(std::string_view text,
                                                              bool allow_missing_keys,
                                                              bool json_output) {
  auto path = jsonpath::JSONPath::Parse("out", text);
  if (!path)
    return Fail(fmt::format("error parsing jsonpath {}, {}\n", text, path.error().Message()));
  path->AllowMissingKeys(allow_missing_keys);
  path->EnableJSONOutput(json_output);
  auto impl = std::make_unique<Impl>(Impl{std::string(text), std::move(*path)});
  return std::unique_ptr<JSONPathPrinter>(new JSONPathPrinter(std::move(impl)));
}

Status JSONPathPrinter::PrintObj(const json& obj, std::ostream& out) {
  // The result is collected here first, so a template that fails halfway leaves nothing in out.
  std::string text;
  auto st = impl_->path.Execute(text, obj);
  if (!st) {
    std::string details = fmt::format(
        "Error executing template: {}. Printing more information for debugging the template:\n"
        "\ttemplate was:\n\t\t{}\n"
        "\tobject given to jsonpath engine was:\n\t\t{}\n\n",
        st.error().Message(), impl_->raw, FormatGoSyntax(obj));
    return Fail(fmt::format("error executing jsonpath {}: {}\n", Quote(impl_->raw), details));
  }
  out << text;
  return {};
}

// Returns nullopt when the items are needed whole, and an empty projection when the path does not
// reach "items" at all.
std::optional<codec::Projection> JSONPathPrinter::ListItemFields() const {
  codec::Projection fields = impl_->path.Fields();
  if (fields.whole) return std::nullopt;
  auto items = fields.members.find("items");
  if (items == fields.members.end()) return codec::Projection{};
  if (items->second.whole) return std::nullopt;
  return std::move(items->second);
}

}  // namespace kube::printers

#pragma once
// Printers driven by a user's template: Go templates (-o go-template, go-template-file,
// template, templatefile) and JSONPath (-o jsonpath, jsonpath-file, jsonpath-as-json).
//
// Each prints the object it is given (a list prints as one document, so templates range over
// .items). Missing keys print "<no value>" (Go templates) or nothing (JSONPath) unless missing
// keys are disallowed, in which case they are errors. A failing template writes kubectl's
// debugging text and returns an error naming the template.
#include <memory>
#include <string>
#include <string_view>

#include "kube/printers/printer.h"

namespace kube::printers {

class GoTemplatePrinter : public Printer {
 public:
  // Parses the template; errors read "error parsing template <text>, <parse error>\n".
  static Result<std::unique_ptr<GoTemplatePrinter>> New(std::string_view text,
                                                        bool allow_missing_keys);
  ~GoTemplatePrinter() override;
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;

 private:
  struct Impl;
  explicit GoTemplatePrinter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class JSONPathPrinter : public Printer {
 public:
  // Parses the expression; errors read "error parsing jsonpath <text>, <parse error>\n".
  static Result<std::unique_ptr<JSONPathPrinter>> New(std::string_view text,
                                                      bool allow_missing_keys, bool json_output);
  ~JSONPathPrinter() override;
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;
  // What the template reads below `.items`.
  std::optional<codec::Projection> ListItemFields() const override;

 private:
  struct Impl;
  explicit JSONPathPrinter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads a template file for the "-file" formats, with kubectl's error text
// ("error reading --template <path>, open <path>: no such file or directory\n").
Result<std::string> ReadTemplateFile(const std::string& path, std::string_view error_prefix);

}  // namespace kube::printers

#pragma once
// Go text/template over JSON data, for `-o go-template=` and `-o go-template-file=`.
//
// The language is Go's: text and {{actions}} with trim markers, comments, pipelines, variables,
// if/else if/else, range (lists, maps in key order, integers; with break and continue), with,
// define/template/block, and the builtin functions (and, or, not, len, index, slice, print,
// printf, println, eq, ne, lt, le, gt, ge, html, js, urlquery, call), plus kubectl's extra
// functions base64decode and exists. Values print as Go's fmt prints the maps and lists a Go
// program decodes from JSON (`map[a:1]`, `[x y]`, `<no value>` for a missing key, floats like
// `1e+06`). Error texts follow Go's: "template: output:1:2: executing "output" at <.a.b>: ...".
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::gotemplate {

// What a missing map key evaluates to (Go's "missingkey" option).
enum class MissingKey {
  Default,  // no value: prints "<no value>"
  Zero,     // the map's zero value; for JSON maps that is also nil, so it prints the same
  Error,    // execution stops with `map has no entry for key "x"`
};

struct TemplateSet;

class Template {
 public:
  // Parses the text as the template `name` (kubectl names it "output"); {{define}}d templates
  // become part of the same set.
  static Result<Template> Parse(std::string_view name, std::string_view text);

  void SetMissingKey(MissingKey mode) { missing_key_ = mode; }

  // Runs the template over `data`, appending to `out`. As in Go, output written before an
  // execution error stays in `out` (kubectl shows it before the error).
  Status Execute(std::string& out, const nlohmann::json& data) const;

 private:
  std::shared_ptr<const TemplateSet> set_;
  std::string name_;
  MissingKey missing_key_ = MissingKey::Default;
};

}  // namespace kube::gotemplate

#pragma once
// The parse tree of a Go template and the set of named templates it defines. Internal to the
// template engine: the parser builds it, the executor walks it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"

namespace kube::gotemplate {

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  enum Kind {
    List,
    Text,
    Action,
    If,
    Range,
    With,
    Template,
    Break,
    Continue,
    Pipe,
    Command,
    Field,
    Variable,
    Identifier,
    Dot,
    Nil,
    Bool,
    Number,
    String,
    Chain,
  };
  Node(Kind k, size_t p) : kind(k), pos(p) {}

  Kind kind;
  size_t pos;  // byte offset in the template text, for error positions

  std::vector<NodePtr> nodes;       // List: items; Command: arguments; Pipe: commands
  std::vector<std::string> idents;  // Field: names; Variable: "$x" then field names; Chain: names
  std::string text;                 // Text: text; Identifier: name; String: value; Template: name
  std::string source;               // Number, String: the literal as written

  NodePtr pipe;       // Action, If, Range, With, Template (may be null)
  NodePtr list;       // If, Range, With
  NodePtr else_list;  // If, Range, With (may be null)
  NodePtr operand;    // Chain: the term the fields apply to

  std::vector<NodePtr> decl;  // Pipe: declared or assigned variables
  bool is_assign = false;     // Pipe: `=` rather than `:=`

  // Number: an integer constant (int in Go), a float constant, or both.
  bool is_int = false;
  bool is_float = false;
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;  // Bool

  // Go's text form of the node, used in "at <...>" of execution errors.
  std::string ToString() const;
};

struct TemplateSet {
  std::map<std::string, NodePtr, std::less<>> templates;  // name -> List
  std::string text;                                       // the parsed text, for line numbers
  std::string parse_name;                                 // the name used in error positions
};

// Parses `text` into the set under `name`.
Result<std::shared_ptr<TemplateSet>> ParseTemplate(std::string_view name, std::string_view text);

// The names of the functions a template may call.
bool IsBuiltinFunction(std::string_view name);

}  // namespace kube::gotemplate

/*
 * Executes a parsed template tree against a JSON document and appends the rendered text to the
 * caller's string. Execute builds one State for a run; its Walk methods follow control nodes and
 * text, while the Eval methods turn pipelines, commands and arguments into Values. They share a
 * stack of variables, which blocks cut back when they end, and a pointer to the node in progress,
 * which must be set before an error is raised so that the message names the right place. Errors
 * travel as exceptions inside the run and become a Status at its edge.
 */
#include "kube/gotemplate/template.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "kube/gotemplate/tree.h"
#include "kube/gotemplate/value.h"
#include "kube/util/base64.h"
#include "kube/util/gofmt.h"

namespace kube::gotemplate {

using nlohmann::json;

namespace {

// Go allows 100000 nested template calls on its growable stacks; ours are fixed, so the limit
// is lower.
constexpr int kMaxExecDepth = 1000;

// Thrown by State::Errorf and caught in Template::Execute, so it does not leave this translation
// unit. The message is already complete, position included.
struct ExecError {
  std::string message;
};

// Result of walking a node. Anything but Normal makes the enclosing lists stop early, until
// WalkRange consumes it.
enum class Flow { Normal, Break, Continue };

// Decides if, with, and, or and not. A missing value, null, false, zero, an empty string and an
// empty container are false; [0] is true because only its size counts.
bool Truth(const Value& v) {
  if (!v.Valid()) return false;
  const json& j = *v.p;
  switch (j.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return j.get<bool>();
    case json::value_t::number_integer:
      return j.get<int64_t>() != 0;
    case json::value_t::number_unsigned:
      return j.get<uint64_t>() != 0;
    case json::value_t::number_float:
      return j.get<double>() != 0;
    case json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !j.empty();
    default:
      return false;
  }
}

// The static type Go reports for a value: interface{} when it came out of a container.
std::string StaticTypeName(const Value& v) { return v.boxed ? "interface {}" : GoTypeName(v); }

// Comparison classes for Equal and Less. Invalid covers both a missing value and a present one
// that is null, an array or an object, so callers that care must also ask Valid().
enum class BasicKind { Invalid, Bool, Int, Uint, Float, String };

BasicKind KindOf(const Value& v) {
  if (!v.Valid()) return BasicKind::Invalid;
  switch (v.p->type()) {
    case json::value_t::boolean:
      return BasicKind::Bool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // Signedness in the JSON storage is ignored here; only the Uint8 tag, which index puts on a
      // byte taken from a string, makes a Uint.
      return v.int_type == Value::IntType::Uint8 ? BasicKind::Uint : BasicKind::Int;
    case json::value_t::number_float:
      return BasicKind::Float;
    case json::value_t::string:
      return BasicKind::String;
    default:
      return BasicKind::Invalid;
  }
}

// Dereferences v.p unchecked, so callers must first make sure the value is present and holds an
// integer.
int64_t IntOf(const Value& v) {
  return v.p->is_number_unsigned() ? static_cast<int64_t>(v.p->get<uint64_t>())
                                   : v.p->get<int64_t>();
}

// State of a single execution. It keeps references to the template set and the output string, so
// both must outlive it.
class State {
 public:
  State(const TemplateSet& set, MissingKey mk, std::string& out)
      : set_(set), missing_key_(mk), out_(out) {}

  // The root data is both the starting dot and the variable $, which is how a template can reach
  // it after range or with has changed dot.
  void Run(const std::string& name, const Value& data) {
    auto it = set_.templates.find(name);
    // Set before the lookup result is used, because Errorf puts this name into its message.
    tmpl_name_ = name;
    vars_ = {{"$", data}};
    if (it == set_.templates.end())
      Errorf(fmt::format("\"{}\" is an incomplete or empty template", name));
    Walk(data, *it->second);
  }

 private:
  // Does not return, which is why value-returning methods can end in a call to it.
  [[noreturn]] void Errorf(const std::string& msg) {
    // No node has been visited yet, as when Run finds no template under the name, so there is no
    // position to report.
    if (at_ == nullptr) throw ExecError{fmt::format("template: {}: {}", tmpl_name_, msg)};
    // Clamped so that the newline count below stays inside the text.
    size_t pos = std::min(at_->pos, set_.text.size());
    int line = 1 + static_cast<int>(std::count(set_.text.begin(), set_.text.begin() + pos, '\n'));
    size_t nl = set_.text.rfind('\n', pos == 0 ? 0 : pos - 1);
    size_t col = (nl == std::string::npos || pos == 0) ? pos : pos - nl - 1;
    if (pos > 0 && nl != std::string::npos && nl >= pos) col = pos;
    throw ExecError{fmt::format("template: {}:{}:{}: executing \"{}\" at <{}>: {}", set_.parse_name,
                                line, col, tmpl_name_, at_->ToString(), msg)};
  }

  // Records the node that a later Errorf will blame. Evaluating a child moves it, so a method that
  // wants itself blamed afterwards has to call this again.
  void At(const Node& n) { at_ = &n; }

  // ---- variables ----
  Value VarValue(const std::string& name) {
    // Searches from the newest entry back, so an inner declaration hides an outer one of the same
    // name.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) return vars_[i].second;
    }
    Errorf(fmt::format("undefined variable: {}", name));
  }
  // Overwrites the innermost variable of that name and never creates one. An assignment inside a
  // block therefore still holds after the block has dropped its own variables.
  void SetVar(const std::string& name, const Value& v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) {
        vars_[i].second = v;
        return;
      }
    }
    Errorf(fmt::format("undefined variable: {}", name));
  }

  // ---- walking ----
  Flow Walk(const Value& dot, const Node& node) {
    switch (node.kind) {
      case Node::Action: {
        Value v = EvalPipeline(dot, node.pipe.get());
        // An action that declares or assigns variables prints nothing.
        if (node.pipe->decl.empty()) {
          At(node);
          if (!v.Valid()) {
            out_ += "<no value>";
          } else {
            AppendGoSprint(out_, *v.p);
          }
        }
        return Flow::Normal;
      }
      case Node::Break:
        return Flow::Break;
      case Node::Continue:
        return Flow::Continue;
      case Node::If:
      case Node::With:
        return WalkIfOrWith(dot, node);
      case Node::List:
        for (const auto& n : node.nodes) {
          Flow f = Walk(dot, *n);
          // Stops at the first break or continue, so the rest of the list is not rendered, and
          // hands it up to the surrounding range.
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case Node::Range:
        return WalkRange(dot, node);
      case Node::Template:
        WalkTemplate(dot, node);
        return Flow::Normal;
      case Node::Text:
        out_ += node.text;
        return Flow::Normal;
      default:
        At(node);
        Errorf("unknown node");
    }
  }

  Flow WalkIfOrWith(const Value& dot, const Node& node) {
    // Taken before the pipeline runs, so that variables declared in the condition are visible in
    // both branches and gone afterwards.
    size_t mark = vars_.size();
    Value v = EvalPipeline(dot, node.pipe.get());
    Flow f = Flow::Normal;
    if (Truth(v)) {
      // Only the main branch of with changes dot; if, and the else branch of either, keep the
      // outer one.
      f = Walk(node.kind == Node::With ? v : dot, *node.list);
    } else if (node.else_list) {
      f = Walk(dot, *node.else_list);
    }
    vars_.resize(mark);
    return f;
  }

  Flow WalkRange(const Value& dot, const Node& node) {
    At(node);
    // Two marks are needed: this one lies below the loop variables and is restored when the loop
    // ends, while the later one lies above them and is restored after each turn.
    size_t outer_mark = vars_.size();
    // If the pipeline declares variables, this pushes them holding the whole collection; each turn
    // then overwrites them before the body runs.
    Value val = EvalPipeline(dot, node.pipe.get());
    size_t mark = vars_.size();
    const auto& decl = node.pipe->decl;
    // Runs the body for one element and returns false only on break. A continue has already cut
    // the body short, so it counts as a normal turn here.
    auto one = [&](const Value& index, const Value& elem) -> bool {
      if (!decl.empty()) {
        if (node.pipe->is_assign) {
          // With two variables the first gets the index and the second the element; a single
          // variable gets the element.
          SetVar(decl[0]->idents[0], decl.size() > 1 ? index : elem);
        } else {
          // EvalPipeline pushed the variables in order, so the element's is on top and the
          // index's, if declared, is just below. This relies on the stack having been cut back to
          // mark after the previous turn.
          vars_[vars_.size() - 1].second = elem;
        }
      }
      if (decl.size() > 1) {
        if (node.pipe->is_assign) {
          SetVar(decl[1]->idents[0], elem);
        } else {
          vars_[vars_.size() - 2].second = index;
        }
      }
      Flow f = Walk(elem, *node.list);
      vars_.resize(mark);
      return f != Flow::Break;
    };
    bool iterated = false;
    if (val.Valid()) {
      const json& j = *val.p;
      if (j.is_array()) {
        // Taken from the collection rather than from completed turns, so a break in the first turn
        // does not bring on the else branch.
        iterated = !j.empty();
        for (size_t i = 0; i < j.size(); ++i) {
          if (!one(Value::Of(static_cast<int64_t>(i), Value::IntType::Int), val.Child(j[i]))) break;
        }
      } else if (j.is_object()) {
        iterated = !j.empty();
        // nlohmann::json keeps object keys in sorted order by default, so the output does not
        // depend on the order of keys in the input.
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (!one(Value::Of(it.key()), val.Child(it.value()))) break;
        }
      } else if (j.is_number_integer() || j.is_number_unsigned()) {
        if (decl.size() > 1)
          Errorf(fmt::format("can't use {} to iterate over more than one variable", IntOf(val)));
        // An integer n counts from 0 to n - 1, with the number as dot: 3 gives 0, 1, 2. Zero or a
        // negative number gives no turns and leads to the else branch.
        int64_t n = IntOf(val);
        iterated = n > 0;
        for (int64_t i = 0; i < n; ++i) {
          Value iv = Value::Of(i, val.int_type);
          if (!one(iv, iv)) break;
        }
      } else {
        Errorf(fmt::format("range can't iterate over {}", GoSprint(j)));
      }
    }
    Flow f = Flow::Normal;
    // Also reached for a missing value, which is treated as an empty collection rather than an
    // error.
    if (!iterated && node.else_list) f = Walk(dot, *node.else_list);
    vars_.resize(outer_mark);
    (void)f;
    return Flow::Normal;
  }

  void WalkTemplate(const Value& dot, const Node& node) {
    At(node);
    auto it = set_.templates.find(node.text);
    if (it == set_.templates.end()) {
      Errorf(fmt::format("template \"{}\" not defined", node.text));
    }
    // depth_ is 0 in the root template, so 1000 nested calls are allowed and the next one fails.
    // This is what ends a template that calls itself without a stop condition.
    if (depth_ >= kMaxExecDepth)
      Errorf(fmt::format("exceeded maximum template depth ({})", kMaxExecDepth));
    // Must be evaluated before vars_ is swapped out, because the argument may use the caller's
    // variables. Without an argument, dot in the called template is a missing value.
    Value new_dot = node.pipe ? EvalPipeline(dot, node.pipe.get()) : Value{};
    // The called template sees only its own $ and none of the caller's variables. If the call
    // throws, the restoring below is skipped, which does no harm because the State is abandoned
    // along with the run.
    auto saved_vars = std::move(vars_);
    std::string saved_name = tmpl_name_;
    vars_ = {{"$", new_dot}};
    tmpl_name_ = node.text;
    ++depth_;
    Walk(new_dot, *it->second);
    --depth_;
    tmpl_name_ = saved_name;
    vars_ = std::move(saved_vars);
  }

  // ---- evaluation ----
  Value EvalPipeline(const Value& dot, const Node* pipe) {
    if (pipe == nullptr) return Value{};
    At(*pipe);
    // Empty means that nothing is piped in, which differs from a piped missing value: the latter
    // still counts as an argument. That is why this is an optional and not a plain Value.
    std::optional<Value> value;
    for (const auto& cmd : pipe->nodes) {
      value = EvalCommand(dot, *cmd, value).Unboxed();
    }
    Value v = value.value_or(Value{});
    for (const auto& var : pipe->decl) {
      // An assignment needs an existing variable, while a declaration pushes a new one even if the
      // name is taken.
      if (pipe->is_assign) {
        SetVar(var->idents[0], v);
      } else {
        vars_.emplace_back(var->idents[0], v);
      }
    }
    return v;
  }

  // args[0] is the command's own head, so a size of 1 means that no arguments were written.
  void NotAFunction(const std::vector<NodePtr>& args, const std::optional<Value>& final) {
    if (args.size() > 1 || final)
      Errorf(fmt::format("can't give argument to non-function {}", args[0]->ToString()));
  }

  // Evaluates one command by the kind of its first node. Kinds in the first switch deal with
  // arguments themselves; those in the second are plain values, so any argument, written or piped,
  // is refused in between.
  Value EvalCommand(const Value& dot, const Node& cmd, const std::optional<Value>& final) {
    const Node& first = *cmd.nodes[0];
    switch (first.kind) {
      case Node::Field:
        At(first);
        return EvalFieldChain(dot, dot, first, first.idents, &cmd.nodes, final);
      case Node::Chain:
        return EvalChain(dot, first, &cmd.nodes, final);
      case Node::Identifier:
        return EvalFunction(dot, first, cmd, cmd.nodes, final);
      case Node::Pipe:
        NotAFunction(cmd.nodes, final);
        return EvalPipeline(dot, &first);
      case Node::Variable:
        return EvalVariable(dot, first, &cmd.nodes, final);
      default:
        break;
    }
    At(first);
    NotAFunction(cmd.nodes, final);
    switch (first.kind) {
      case Node::Bool:
        return Value::Of(first.bool_value);
      case Node::Dot:
        return dot;
      case Node::Nil:
        Errorf("nil is not a command");
      case Node::Number:
        return Constant(first);
      case Node::String:
        return Value::Of(first.text);
      default:
        Errorf(fmt::format("can't evaluate command {}", first.ToString()));
    }
  }

  // For a literal that has both an integer and a float form, the spelling decides: 1.0 and 1e3
  // become floats. Hex and character literals are excepted because an e in 0x1e or 'e' is no
  // exponent.
  Value Constant(const Node& n) {
    At(n);
    bool float_text = n.source.find_first_of(".eEpP") != std::string::npos &&
                      !n.source.starts_with("0x") && !n.source.starts_with("0X") &&
                      n.source[0] != '\'';
    if (n.is_float && (float_text || !n.is_int)) return Value::Of(n.float_value);
    return Value::Of(n.int_value, Value::IntType::Int);
  }

  Value EvalChain(const Value& dot, const Node& chain, const std::vector<NodePtr>* args,
                  const std::optional<Value>& final) {
    At(chain);
    Value receiver = EvalArg(dot, *chain.operand);
    return EvalFieldChain(dot, receiver, chain, chain.idents, args, final);
  }

  Value EvalVariable(const Value& dot, const Node& var, const std::vector<NodePtr>* args,
                     const std::optional<Value>& final) {
    At(var);
    Value value = VarValue(var.idents[0]);
    if (var.idents.size() == 1) {
      if (args) NotAFunction(*args, final);
      return value;
    }
    // The first ident is the variable itself; the rest are fields to look up in its value.
    std::vector<std::string> fields(var.idents.begin() + 1, var.idents.end());
    return EvalFieldChain(dot, value, var, fields, args, final);
  }

  // Resolves names from left to right, each in the result of the one before. In .a.b.c only c
  // receives the command's arguments. idents must not be empty, since back() is called on it.
  Value EvalFieldChain(const Value& dot, Value receiver, const Node& node,
                       const std::vector<std::string>& idents, const std::vector<NodePtr>* args,
                       const std::optional<Value>& final) {
    for (size_t i = 0; i + 1 < idents.size(); ++i)
      receiver = EvalField(idents[i], nullptr, std::nullopt, receiver);
    return EvalField(idents.back(), args, final, receiver);
  }

  Value EvalField(const std::string& name, const std::vector<NodePtr>* args,
                  const std::optional<Value>& final, const Value& receiver) {
    // In the other modes a missing receiver gives a missing result, so a chain through an absent
    // key runs to its end instead of failing.
    if (!receiver.Valid()) {
      if (missing_key_ == MissingKey::Error)
        Errorf(fmt::format("nil data; no entry for key \"{}\"", name));
      return Value{};
    }
    std::string typ = StaticTypeName(receiver);
    if (receiver.IsNil()) Errorf(fmt::format("nil pointer evaluating {}.{}", typ, name));
    bool has_args = (args && args->size() > 1) || final.has_value();
    if (receiver.p->is_object()) {
      // JSON objects have no methods, so a field followed by arguments cannot be a call.
      if (has_args) Errorf(fmt::format("{} is not a method but has arguments", name));
      auto it = receiver.p->find(name);
      if (it != receiver.p->end()) return receiver.Child(*it);
      // Default gives a missing value, which an action prints as "<no value>"; Zero gives a
      // present JSON null marked as boxed, as if it had come out of a container.
      switch (missing_key_) {
        case MissingKey::Default:
          return Value{};
        case MissingKey::Zero: {
          Value z = Value::Of(json());
          z.boxed = true;
          return z;
        }
        case MissingKey::Error:
          Errorf(fmt::format("map has no entry for key \"{}\"", name));
      }
    }
    Errorf(fmt::format("can't evaluate field {} in type {}", name, typ));
  }

  // Evaluates an argument node (Go's evalArg for interface{} and reflect.Value parameters).
  Value EvalArg(const Value& dot, const Node& n) {
    At(n);
    switch (n.kind) {
      case Node::Dot:
        return dot;
      case Node::Nil:
        // As an argument nil is a present JSON null, whereas as a command of its own it is an
        // error.
        return Value::Of(json());
      case Node::Field:
        return EvalFieldChain(dot, dot, n, n.idents, nullptr, std::nullopt);
      case Node::Variable:
        return EvalVariable(dot, n, nullptr, std::nullopt);
      case Node::Pipe:
        return EvalPipeline(dot, &n);
      case Node::Identifier:
        // A bare function name used as an argument is called without arguments, hence the empty
        // list.
        return EvalFunction(dot, n, n, {}, std::nullopt);
      case Node::Chain:
        return EvalChain(dot, n, nullptr, std::nullopt);
      case Node::Bool:
        return Value::Of(n.bool_value);
      case Node::Number:
        return Constant(n);
      case Node::String:
        return Value::Of(n.text);
      default:
        Errorf(fmt::format("can't handle {} for arg", n.ToString()));
    }
  }

  // Runs in a fixed order: and/or first, then the argument count, then the evaluation of all
  // arguments, then the function by name. A new fixed-arity function needs an entry in the table
  // below as well as a branch.
  Value EvalFunction(const Value& dot, const Node& ident, const Node& cmd,
                     const std::vector<NodePtr>& all_args, const std::optional<Value>& final) {
    At(ident);
    const std::string& name = ident.text;
    // Argument nodes after the function name.
    std::vector<const Node*> arg_nodes;
    for (size_t i = 1; i < all_args.size(); ++i) arg_nodes.push_back(all_args[i].get());
    size_t num_in = arg_nodes.size() + (final ? 1 : 0);

    auto want = [&](size_t fixed, bool variadic) {
      if (variadic ? num_in < fixed : num_in != fixed) {
        Errorf(fmt::format("wrong number of args for {}: want {}{} got {}", name,
                           variadic ? "at least " : "", fixed,
                           variadic ? arg_nodes.size() : num_in));
      }
    };

    // Handled before the arguments are evaluated, because these two stop at the first one that
    // decides the result and return that value, not a bool: or 0 "x" yields "x", and 0 "x" yields
    // 0.
    if (name == "and" || name == "or") {
      want(1, true);
      Value v;
      for (const Node* a : arg_nodes) {
        v = EvalArg(dot, *a).Unboxed();
        if (Truth(v) == (name == "or")) return v;
      }
      // A piped value comes last and is already evaluated, so it is the result if no written
      // argument decided.
      if (final) v = final->Unboxed();
      return v;
    }

    static const std::map<std::string, std::pair<size_t, bool>, std::less<>> arity = {
        {"not", {1, false}},     {"len", {1, false}},  {"index", {1, true}},
        {"slice", {1, true}},    {"print", {0, true}}, {"println", {0, true}},
        {"printf", {1, true}},   {"html", {0, true}},  {"js", {0, true}},
        {"urlquery", {0, true}}, {"eq", {1, true}},    {"ne", {2, false}},
        {"lt", {2, false}},      {"le", {2, false}},   {"gt", {2, false}},
        {"ge", {2, false}},      {"call", {1, true}},  {"base64decode", {1, false}},
        {"exists", {1, true}},
    };
    // Checked before evaluation, so a wrong count is reported ahead of an error inside an
    // argument.
    if (auto it = arity.find(name); it != arity.end()) want(it->second.first, it->second.second);
    // Parameters typed string in Go refuse non-string constants while the arguments are read.
    bool string_param = name == "printf" || name == "base64decode";
    if (string_param && !arg_nodes.empty()) {
      const Node* a = arg_nodes[0];
      // Only literals are caught here; a field or variable of the wrong type is found once it has
      // a value.
      if (a->kind == Node::Number || a->kind == Node::Bool || a->kind == Node::Nil) {
        At(*a);
        Errorf(fmt::format("expected string; found {}", a->ToString()));
      }
    }
    std::vector<Value> args;
    for (const Node* a : arg_nodes) args.push_back(EvalArg(dot, *a));
    // The piped value becomes the last argument: 2 | lt 1 gives args 1, 2 and thus tests 1 < 2.
    if (final) args.push_back(*final);
    // Like Go, errors from the function itself are reported at the whole command, other errors
    // at the last node evaluated.
    auto fail = [&](const std::string& msg) -> Value {
      At(cmd);
      Errorf(fmt::format("error calling {}: {}", name, msg));
    };

    if (name == "not") {
      want(1, false);
      return Value::Of(!Truth(args[0].Unboxed()));
    }
    if (name == "len") {
      want(1, false);
      const Value& item = args[0];
      if (!item.Valid()) return fail("reflect: call of reflect.Value.Type on zero Value");
      if (item.IsNil()) return fail("len of nil pointer");
      const json& j = *item.p;
      if (j.is_string() || j.is_array() || j.is_object()) {
        // Strings are measured in bytes, so a two-byte UTF-8 character counts as 2.
        size_t n = j.is_string() ? j.get_ref<const std::string&>().size() : j.size();
        return Value::Of(static_cast<int64_t>(n), Value::IntType::Int);
      }
      return fail(fmt::format("len of type {}", GoTypeName(item)));
    }
    if (name == "index") {
      want(1, true);
      Value item = args[0].Unboxed();
      // Applies the keys one after another: for {"a":[5,6]} with keys "a" and 1, item becomes
      // [5,6] and then 6. Without keys the item itself is returned.
      for (size_t k = 1; k < args.size(); ++k) {
        if (!item.Valid()) return fail("index of untyped nil");
        Value idx = args[k].Unboxed();
        const json& j = *item.p;
        if (j.is_array() || j.is_string()) {
          if (!idx.Valid() || !(idx.p->is_number_integer() || idx.p->is_number_unsigned())) {
            return fail(idx.Valid()
                            ? fmt::format("cannot index slice/array with type {}", GoTypeName(idx))
                            : "cannot index slice/array with nil");
          }
          int64_t x = IntOf(idx);
          int64_t len = static_cast<int64_t>(j.is_string() ? j.get_ref<const std::string&>().size()
                                                           : j.size());
          if (x < 0 || x >= len) return fail(fmt::format("index out of range: {}", x));
          if (j.is_string()) {
            // Indexing a string gives a byte as a number, so index "abc" 0 is 97. The cast to
            // unsigned char keeps bytes from 0x80 up positive.
            item = Value::Of(static_cast<int64_t>(
                                 static_cast<unsigned char>(j.get_ref<const std::string&>()[x])),
                             Value::IntType::Uint8);
          } else {
            item = item.Child(j[static_cast<size_t>(x)]).Unboxed();
          }
        } else if (j.is_object()) {
          if (!idx.Valid()) {
            item = Value{};
            continue;
          }
          if (!idx.p->is_string()) {
            return fail(fmt::format("value has type {}; should be string", GoTypeName(idx)));
          }
          auto it = j.find(idx.p->get_ref<const std::string&>());
          // An absent key is no error by itself, but a further key after it fails at the check at
          // the top of the loop.
          item = it == j.end() ? Value{} : item.Child(*it).Unboxed();
        } else {
          return fail(fmt::format("can't index item of type {}", GoTypeName(item)));
        }
      }
      return item;
    }
    if (name == "slice") {
      want(1, true);
      Value item = args[0].Unboxed();
      if (!item.Valid()) return fail("slice of untyped nil");
      const json& j = *item.p;
      if (!j.is_string() && !j.is_array())
        return fail(fmt::format("can't slice item of type {}", GoTypeName(item)));
      // Must come before the loop below, which writes idx[k - 1] into an array of three.
      if (args.size() > 4) return fail(fmt::format("too many slice indexes: {}", args.size() - 1));
      int64_t cap =
          static_cast<int64_t>(j.is_string() ? j.get_ref<const std::string&>().size() : j.size());
      if (j.is_string() && args.size() == 4) return fail("cannot 3-index slice a string");
      // Defaults select the whole item; given indexes replace them from the left. For "hello" with
      // 1 and 3, idx is {1, 3, 5} and the result is "el".
      int64_t idx[3] = {0, cap, cap};
      for (size_t k = 1; k < args.size(); ++k) {
        Value a = args[k].Unboxed();
        if (!a.Valid() || !(a.p->is_number_integer() || a.p->is_number_unsigned())) {
          return fail(a.Valid()
                          ? fmt::format("cannot index slice/array with type {}", GoTypeName(a))
                          : "cannot index slice/array with nil");
        }
        int64_t x = IntOf(a);
        if (x > cap && k == 1 && args.size() == 2)
          return fail(fmt::format("invalid slice index: {} > {}", x, cap));
        // An index equal to the length is accepted and can yield an empty slice.
        if (x < 0 || x > cap) return fail(fmt::format("index out of range: {}", x));
        idx[k - 1] = x;
      }
      if (idx[0] > idx[1]) return fail(fmt::format("invalid slice index: {} > {}", idx[0], idx[1]));
      // A third index is only checked for order and range; it has no influence on the elements
      // returned.
      if (args.size() == 4 && idx[1] > idx[2])
        return fail(fmt::format("invalid slice index: {} > {}", idx[1], idx[2]));
      if (j.is_string())
        return Value::Of(j.get_ref<const std::string&>().substr(idx[0], idx[1] - idx[0]));
      json out = json::array();
      for (int64_t i = idx[0]; i < idx[1]; ++i) out.push_back(j[static_cast<size_t>(i)]);
      return Value::Of(std::move(out));
    }
    if (name == "print") return Value::Of(Sprint(Unboxed(args)));
    if (name == "println") return Value::Of(Sprintln(Unboxed(args)));
    if (name == "printf") {
      want(1, true);
      Value f = args[0].Unboxed();
      if (!f.Valid() || !f.p->is_string()) {
        Errorf(fmt::format("wrong type for value; expected string; got {}", GoTypeName(f)));
      }
      // Everything after the format string; with the format alone this is empty.
      std::vector<Value> rest(args.begin() + 1, args.end());
      return Value::Of(Sprintf(f.p->get_ref<const std::string&>(), Unboxed(rest)));
    }
    if (name == "html" || name == "js" || name == "urlquery") {
      std::string s;
      // A lone string is escaped as it stands. Otherwise the arguments are first joined into one
      // string, with a space only between two neighbours that are both not strings: 1 2 gives "1
      // 2", but "a" 1 gives "a1".
      if (args.size() == 1 && IsStringValue(args[0])) {
        s = args[0].p->get_ref<const std::string&>();
      } else {
        // A missing value prints as "<no value>" here, as in Go's evalArgs.
        for (size_t k = 0; k < args.size(); ++k) {
          Value a = args[k].Unboxed();
          bool str = a.Valid() && a.p->is_string();
          bool prev_str =
              k > 0 && args[k - 1].Unboxed().Valid() && args[k - 1].Unboxed().p->is_string();
          if (k > 0 && !str && !prev_str) s += ' ';
          if (!a.Valid())
            s += "<no value>";
          else
            s += GoSprint(*a.p);
        }
      }
      if (name == "html") return Value::Of(HTMLEscape(s));
      if (name == "js") return Value::Of(JSEscape(s));
      return Value::Of(QueryEscape(s));
    }
    if (name == "eq") {
      want(1, true);
      // The table lets a single argument through, so that it gets this message instead of the one
      // about the argument count.
      if (args.size() < 2) return fail("missing argument for comparison");
      Value a = args[0].Unboxed();
      // True if the first argument equals any later one. Comparison stops at the first match or
      // error: eq 1 1 "a" is true, whereas eq 1 "a" 1 fails.
      for (size_t k = 1; k < args.size(); ++k) {
        Value b = args[k].Unboxed();
        auto r = Equal(a, b);
        if (!r) return fail(*r.error_message);
        if (r.value) return Value::Of(true);
      }
      return Value::Of(false);
    }
    if (name == "ne" || name == "lt" || name == "le" || name == "gt" || name == "ge") {
      want(2, false);
      Value a = args[0].Unboxed(), b = args[1].Unboxed();
      if (name == "ne") {
        auto r = Equal(a, b);
        if (!r) return fail(*r.error_message);
        return Value::Of(!r.value);
      }
      // The ordering functions are built from Less and Equal: ge is not-less, le is less or equal,
      // gt is neither. For gt 3 2 both tests are false, so the result is true.
      auto lt = Less(a, b);
      if (!lt) return fail(*lt.error_message);
      if (name == "lt") return Value::Of(lt.value);
      if (name == "ge") return Value::Of(!lt.value);
      auto eq = Equal(a, b);
      if (!eq) return fail(*eq.error_message);
      if (name == "le") return Value::Of(lt.value || eq.value);
      return Value::Of(!lt.value && !eq.value);  // gt
    }
    if (name == "call") {
      want(1, true);
      Value fn = args[0].Unboxed();
      // The data is JSON and holds no functions, so each path through call ends in an error.
      if (!fn.Valid()) return fail("call of nil");
      return fail(fmt::format("non-function {} of type {}",
                              arg_nodes.empty() ? "" : arg_nodes[0]->ToString(), GoTypeName(fn)));
    }
    if (name == "base64decode") {
      want(1, false);
      Value s = args[0].Unboxed();
      if (!s.Valid()) Errorf("invalid value; expected string");
      if (!s.p->is_string())
        Errorf(fmt::format("wrong type for value; expected string; got {}", GoTypeName(s)));
      return Base64Decode(s.p->get_ref<const std::string&>(), fail);
    }
    if (name == "exists") {
      want(1, true);
      return Value::Of(Exists(args));
    }
    Errorf(fmt::format("\"{}\" is not a defined function", name));
  }

  // A missing value counts as not a string, so the pointer is read only when present.
  static bool IsStringValue(const Value& v) { return v.Valid() && v.p->is_string(); }

  static std::vector<Value> Unboxed(const std::vector<Value>& in) {
    std::vector<Value> out;
    out.reserve(in.size());
    for (const auto& v : in) out.push_back(v.Unboxed());
    return out;
  }

  // Outcome of a comparison. value has meaning only while error_message is empty, which the bool
  // conversion tests; a true CmpResult means "comparable", not "equal".
  struct CmpResult {
    bool value = false;
    std::optional<std::string> error_message;
    explicit operator bool() const { return !error_message; }
  };

  // Kinds must match, except that Int and Uint compare by number. An integer against a float is an
  // error, not false. A missing value may be compared with anything: it equals only another
  // missing value.
  static CmpResult Equal(const Value& a, const Value& b) {
    BasicKind ka = KindOf(a), kb = KindOf(b);
    CmpResult r;
    if (ka != kb) {
      if ((ka == BasicKind::Int && kb == BasicKind::Uint) ||
          (ka == BasicKind::Uint && kb == BasicKind::Int)) {
        r.value = IntOf(a) == IntOf(b);
        return r;
      }
      bool a_basic = ka != BasicKind::Invalid, b_basic = kb != BasicKind::Invalid;
      if (a.Valid() && b.Valid() && (a_basic || b_basic))
        r.error_message = "incompatible types for comparison";
      if (a.Valid() && b.Valid() && !a_basic && !b_basic) r.error_message = "non-comparable types";
      return r;
    }
    switch (ka) {
      case BasicKind::Bool:
        r.value = a.p->get<bool>() == b.p->get<bool>();
        break;
      case BasicKind::Int:
      case BasicKind::Uint:
        r.value = IntOf(a) == IntOf(b);
        break;
      case BasicKind::Float:
        r.value = a.p->get<double>() == b.p->get<double>();
        break;
      case BasicKind::String:
        r.value = *a.p == *b.p;
        break;
      case BasicKind::Invalid:
        // Both kinds are Invalid here, so at least one missing side is settled by presence alone,
        // while two present values are nulls or containers and cannot be compared.
        if (!a.Valid() || !b.Valid()) {
          r.value = a.Valid() == b.Valid();
        } else {
          r.error_message =
              fmt::format("non-comparable type {}: {}", GoSprint(*a.p), GoTypeName(a));
        }
        break;
    }
    return r;
  }

  // Orders numbers and strings of the same kind, with Int and Uint mixing as in Equal. Unlike
  // there, a missing value is an error, and so are bools.
  static CmpResult Less(const Value& a, const Value& b) {
    BasicKind ka = KindOf(a), kb = KindOf(b);
    CmpResult r;
    if (ka == BasicKind::Invalid || kb == BasicKind::Invalid) {
      r.error_message = "invalid type for comparison";
      return r;
    }
    if (ka != kb) {
      if ((ka == BasicKind::Int && kb == BasicKind::Uint) ||
          (ka == BasicKind::Uint && kb == BasicKind::Int)) {
        r.value = IntOf(a) < IntOf(b);
        return r;
      }
      r.error_message = "incompatible types for comparison";
      return r;
    }
    switch (ka) {
      case BasicKind::Bool:
        r.error_message = "invalid type for comparison";
        break;
      case BasicKind::Int:
      case BasicKind::Uint:
        r.value = IntOf(a) < IntOf(b);
        break;
      case BasicKind::Float:
        r.value = a.p->get<double>() < b.p->get<double>();
        break;
      case BasicKind::String:
        // std::string compares byte by byte, so "B" sorts before "a".
        r.value = a.p->get_ref<const std::string&>() < b.p->get_ref<const std::string&>();
        break;
      default:
        break;
    }
    return r;
  }

  // kubectl's exists: indexing item by each key in turn succeeds and ends on a non-nil value.
  static bool Exists(const std::vector<Value>& args) {
    Value v = args[0].Unboxed();
    for (size_t k = 1; k < args.size(); ++k) {
      if (!v.Valid()) return false;
      Value idx = args[k].Unboxed();
      const json& j = *v.p;
      if (j.is_array() || j.is_string()) {
        if (!idx.Valid() || !(idx.p->is_number_integer() || idx.p->is_number_unsigned()))
          return false;
        int64_t x = IntOf(idx);
        int64_t len =
            static_cast<int64_t>(j.is_string() ? j.get_ref<const std::string&>().size() : j.size());
        if (x < 0 || x >= len) return false;
        if (j.is_string()) {
          // No Uint8 tag is needed, since the value is only tested for presence; a further key
          // finds a number and gives false.
          v = Value::Of(
              static_cast<int64_t>(static_cast<unsigned char>(j.get_ref<const std::string&>()[x])));
        } else {
          v = v.Child(j[static_cast<size_t>(x)]).Unboxed();
        }
      } else if (j.is_object()) {
        if (!idx.Valid() || !idx.p->is_string()) return false;
        auto it = j.find(idx.p->get_ref<const std::string&>());
        v = it == j.end() ? Value{} : v.Child(*it).Unboxed();
      } else {
        return false;
      }
    }
    return v.Valid();
  }

  // Takes the caller's fail as a parameter because a static method has no access to the node and
  // name that the message needs.
  template <typename F>
  static Value Base64Decode(const std::string& s, F fail) {
    auto decoded = kube::DecodeBase64(s);
    if (!decoded) return fail("base64 decode failed: " + decoded.error().Message());
    return Value::Of(std::move(*decoded));
  }

  // Works on single bytes, which suits UTF-8: the escaped characters are ASCII and do not occur
  // inside a multi-byte sequence.
  static std::string HTMLEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '\0':
          // A NUL byte is replaced by the Unicode replacement character rather than dropped.
          out += "\uFFFD";
          break;
        case '"':
          out += "&#34;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        default:
          out += c;
      }
    }
    return out;
  }

  // Besides quotes and backslash this escapes <, >, & and =, so the result can also stand in a
  // script embedded in HTML.
  static std::string JSEscape(const std::string& s) {
    std::string out;
    // unsigned char matters: as a signed char, UTF-8 bytes from 0x80 up would be negative and fall
    // under the control-character test.
    for (unsigned char c : s) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < 0x20)
            out += fmt::format("\\u{:04X}", c);
          else
            out += static_cast<char>(c);
      }
    }
    return out;
  }

  // Keeps letters, digits and - _ . ~, writes a space as + and all other bytes as % with two hex
  // digits: "a b&c" becomes "a+b%26c". Multi-byte characters are encoded byte by byte.
  static std::string QueryEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  }

  const TemplateSet& set_;
  MissingKey missing_key_;
  std::string& out_;
  std::string tmpl_name_;
  // Stack of variables, oldest first, with $ at the bottom. Blocks remember its size on entry and
  // resize back to it on leaving.
  std::vector<std::pair<std::string, Value>> vars_;
  // Points into the template tree and does not own the node.
  const Node* at_ = nullptr;
  // Counts template calls in progress, not nested blocks.
  int depth_ = 0;
};

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  auto set = KUBE_TRY(ParseTemplate(name, text));
  Template t;
  t.set_ = std::move(set);
  // Kept because Execute starts with the template of this name among those in the set.
  t.name_ = std::string(name);
  return t;
}

// Appends to out without clearing it, and text written before an error stays there, so a caller
// must check the Status before using the string.
Status Template::Execute(std::string& out, const json& data) const {
  Value root;
  if (!data.is_null()) {
    // Points at the caller's data without copying it. A null document leaves root missing, so
    // printing dot at the top gives "<no value>".
    root.p = &data;
  }
  State s(*set_, missing_key_, out);
  try {
    s.Run(name_, root);
  } catch (const ExecError& e) {
    return Fail(Error::New(e.message));
  } catch (const json::exception& e) {
    return Fail(Error::New(fmt::format("template: {}: {}", name_, e.what())));
  }
  return {};
}

}  // namespace kube::gotemplate

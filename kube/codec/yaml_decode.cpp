// Reading: libyaml events into a node tree, then the tree into JSON the way go-yaml v2 and
// sigs.k8s.io/yaml do it for kubectl.
#include <fmt/format.h>
#include <yaml.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kube/codec/document_stream.h"
#include "kube/codec/json.h"
#include "kube/codec/json_numbers.h"
#include "kube/codec/yaml.h"
#include "kube/codec/yaml_document.h"
#include "kube/codec/yaml_resolve.h"
#include "kube/util/base64.h"
#include "kube/util/float_text.h"
#include "kube/util/utf8.h"

namespace kube::codec {

using nlohmann::json;

namespace {

constexpr const char* kStrTag = "tag:yaml.org,2002:str";
constexpr const char* kIntTag = "tag:yaml.org,2002:int";
constexpr const char* kFloatTag = "tag:yaml.org,2002:float";
constexpr const char* kBoolTag = "tag:yaml.org,2002:bool";
constexpr const char* kNullTag = "tag:yaml.org,2002:null";
constexpr const char* kTimestampTag = "tag:yaml.org,2002:timestamp";
constexpr const char* kBinaryTag = "tag:yaml.org,2002:binary";
constexpr const char* kMergeTag = "tag:yaml.org,2002:merge";

struct Node {
  enum Type { Scalar, Sequence, Mapping, Alias } type = Scalar;
  std::string tag;
  std::string value;      // scalar text, or the anchor name of an alias
  bool implicit = false;  // a plain scalar without a tag
  std::vector<Node*> children;
  Node* alias = nullptr;
};

std::string ShortTag(const std::string& tag) {
  constexpr std::string_view prefix = "tag:yaml.org,2002:";
  if (tag.starts_with(prefix)) return "!!" + tag.substr(prefix.size());
  return tag;
}

Error YAMLError(std::string message) { return Error::New("yaml: " + std::move(message)); }

// The line prefix go-yaml v2 puts in front of parser problems; note that only scanner errors
// are shifted to 1-based lines there.
Error LibyamlError(const yaml_parser_t& p) {
  int line = 0;
  if (p.problem_mark.line != 0) {
    line = static_cast<int>(p.problem_mark.line);
    if (p.error == YAML_SCANNER_ERROR) ++line;
  } else if (p.context_mark.line != 0) {
    line = static_cast<int>(p.context_mark.line);
  }
  std::string where = line != 0 ? fmt::format("line {}: ", line) : "";
  std::string msg = p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
  return YAMLError(where + msg);
}

// The byte offset of libyaml's mark index, which counts characters (after a byte order mark).
size_t ByteOffset(std::string_view text, size_t char_index) {
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t chars = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == char_index) break;
  }
  return i;
}

// The line of the byte `to`, counting from the byte `from`, which is on line `line`; every line
// break libyaml knows counts (LF, CR, CR LF, NEL, LS, PS).
size_t LineAt(std::string_view text, size_t from, size_t line, size_t to) {
  for (size_t i = from; i < to && i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("\r\n")) {
      ++line;
      ++i;
    } else if (rest[0] == '\n' || rest[0] == '\r' || rest.starts_with("\xC2\x85") ||
               rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      ++line;
    }
  }
  return line;
}

// go-yaml's prefix for a problem on a line counted from 0: none on the first line.
std::string LinePrefix(size_t line) { return line != 0 ? fmt::format("line {}: ", line) : ""; }

// The first "\/" escape of a double-quoted scalar whose source starts at byte `from`: libyaml
// reads it as "/", go-yaml knows no such escape. npos when there is none.
size_t SlashEscape(std::string_view text, size_t from) {
  size_t open = text.find('"', from);  // after the scalar's tag or anchor, if any
  if (open == std::string_view::npos) return open;
  for (size_t i = open + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 < text.size() && text[i + 1] == '/') return i;
    ++i;  // the escaped character
  }
  return std::string_view::npos;
}

// An open collection, for what go-yaml's scanner does differently from libyaml's inside flow
// collections.
struct OpenCollection {
  bool flow = false;
  // The flow collection whose ',' or closing bracket the parser waits for after a node: '}' in a
  // flow mapping, ']' in a flow sequence and in the single pair mappings a sequence holds.
  char closer = 0;
};

class ParsedDocument {
 public:
  Node* root = nullptr;
  std::deque<Node> nodes;
};

// go-yaml reads YAML 1.1 only and refuses any other %YAML directive as soon as it reads it;
// libyaml also takes 1.2, and would first complain of what follows the directive.
Status CheckVersionDirective(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail(YAMLError("cannot initialise the YAML parser"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  Status status;
  for (bool more = true; more;) {
    yaml_token_t token;
    if (!yaml_parser_scan(&parser, &token)) break;  // the parse proper reports it
    switch (token.type) {
      case YAML_STREAM_START_TOKEN:
      case YAML_TAG_DIRECTIVE_TOKEN:
        break;
      case YAML_VERSION_DIRECTIVE_TOKEN:
        if (token.data.version_directive.major != 1 || token.data.version_directive.minor != 1)
          status = Fail(YAMLError("found incompatible YAML document"));
        more = status.has_value();
        break;
      default:
        more = false;
    }
    yaml_token_delete(&token);
  }
  yaml_parser_delete(&parser);
  return status;
}

// Parses the first document of `text` into a node tree (null root when there is none). When
// libyaml stops at a "\'" escape in a double-quoted scalar, which go-yaml reads as "'", the byte
// offset of that escape is left in `quote_escape` so the caller can spell it the way libyaml
// reads and try again.
Status ParseNodes(std::string_view text, ParsedDocument& doc, size_t* quote_escape) {
  if (text.find('%') != std::string_view::npos) KUBE_TRY_STATUS(CheckVersionDirective(text));
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail(YAMLError("cannot initialise the YAML parser"));
  struct Guard {
    yaml_parser_t* p;
    ~Guard() { yaml_parser_delete(p); }
  } guard{&parser};
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());

  std::map<std::string, Node*> anchors;
  std::vector<Node*> stack;
  std::vector<OpenCollection> open;
  bool in_document = false;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      if (parser.error == YAML_SCANNER_ERROR && parser.problem != nullptr &&
          std::string_view(parser.problem) == "found unknown escape character") {
        size_t at = ByteOffset(text, parser.problem_mark.index);
        if (text.substr(at).starts_with("\\'")) *quote_escape = at;
      }
      return Fail(LibyamlError(parser));
    }
    struct EventGuard {
      yaml_event_t* e;
      ~EventGuard() { yaml_event_delete(e); }
    } event_guard{&event};

    auto attach = [&](Node* n) {
      if (stack.empty()) {
        if (doc.root == nullptr) doc.root = n;
      } else {
        stack.back()->children.push_back(n);
      }
    };
    auto anchor = [&](const yaml_char_t* a, Node* n) {
      if (a != nullptr) anchors[reinterpret_cast<const char*>(a)] = n;
    };
    switch (event.type) {
      case YAML_STREAM_START_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        return {};
      case YAML_DOCUMENT_START_EVENT:
        in_document = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        // Only the first document counts, as with a single Unmarshal call.
        return {};
      case YAML_SCALAR_EVENT: {
        // go-yaml ends a plain scalar at a '?' inside a flow collection (libyaml reads on), and
        // the parser then finds a key indicator where it wants ',' or the collection's end.
        if (!open.empty() && open.back().flow &&
            event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
            std::string_view(reinterpret_cast<const char*>(event.data.scalar.value),
                             event.data.scalar.length)
                    .find('?') != std::string_view::npos) {
          size_t start = ByteOffset(text, event.start_mark.index);
          size_t line =
              LineAt(text, start, event.start_mark.line,
                     text.find('?', start) == std::string_view::npos ? text.size()
                                                                     : text.find('?', start));
          return Fail(YAMLError(fmt::format("{}did not find expected ',' or '{}'", LinePrefix(line),
                                            open.back().closer)));
        }
        if (event.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
          size_t start = ByteOffset(text, event.start_mark.index);
          size_t slash = SlashEscape(text, start);
          if (slash != std::string_view::npos) {
            // A scanner problem: go-yaml counts its line from 1 (but names no first line).
            size_t line = LineAt(text, start, event.start_mark.line, slash);
            return Fail(YAMLError(fmt::format("{}found unknown escape character",
                                              LinePrefix(line == 0 ? 0 : line + 1))));
          }
        }
        Node& n = doc.nodes.emplace_back();
        n.type = Node::Scalar;
        if (event.data.scalar.tag) n.tag = reinterpret_cast<const char*>(event.data.scalar.tag);
        n.value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                       event.data.scalar.length);
        n.implicit = event.data.scalar.plain_implicit != 0;
        anchor(event.data.scalar.anchor, &n);
        attach(&n);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (static_cast<int>(stack.size()) >= kMaxDepth) {
          return Fail(YAMLError(fmt::format("exceeded max depth of {}", kMaxDepth)));
        }
        Node& n = doc.nodes.emplace_back();
        bool seq = event.type == YAML_SEQUENCE_START_EVENT;
        n.type = seq ? Node::Sequence : Node::Mapping;
        const yaml_char_t* tag = seq ? event.data.sequence_start.tag : event.data.mapping_start.tag;
        if (tag) n.tag = reinterpret_cast<const char*>(tag);
        anchor(seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor, &n);
        attach(&n);
        stack.push_back(&n);
        OpenCollection c;
        c.flow = seq ? event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                     : event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        // A single pair inside a flow sequence starts at its key: at an explicit '?', or where
        // libyaml's zero-width key token marks an implicit one.
        size_t start = ByteOffset(text, event.start_mark.index);
        bool pair = event.start_mark.index == event.end_mark.index ||
                    (start < text.size() && text[start] == '?');
        c.closer = seq || pair ? ']' : '}';
        open.push_back(c);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!stack.empty()) stack.pop_back();
        if (!open.empty()) open.pop_back();
        break;
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end())
          return Fail(YAMLError(fmt::format("unknown anchor '{}' referenced", name)));
        Node& n = doc.nodes.emplace_back();
        n.type = Node::Alias;
        n.value = name;
        n.alias = it->second;
        attach(&n);
        break;
      }
      case YAML_NO_EVENT:
        return {};
    }
    (void)in_document;
  }
}

Error MergeError() { return YAMLError("map merge requires map or sequence of maps as the value"); }

// Go's %#v of a decoded value, as the key conversion errors print them. A key may nest as deeply
// as any value, so this writes from its own stack rather than recursing.
std::string GoSyntax(const json& root) {
  // A value still to write or, when `value` is null, text to append.
  struct Piece {
    const json* value;
    std::string text;
  };
  std::string out;
  std::vector<Piece> pending;
  pending.push_back({&root, {}});
  while (!pending.empty()) {
    Piece piece = std::move(pending.back());
    pending.pop_back();
    if (piece.value == nullptr) {
      out += piece.text;
      continue;
    }
    const json& v = *piece.value;
    switch (v.type()) {
      case json::value_t::null:
        out += "interface {}(nil)";
        break;
      case json::value_t::number_float:
        out += FormatFloatShortest(v.get<double>());
        break;
      case json::value_t::array:
        // Pushed last item first, so the first comes off the stack first.
        out += "[]interface {}{";
        pending.push_back({nullptr, "}"});
        for (size_t i = v.size(); i-- > 0;) {
          pending.push_back({&v[i], {}});
          if (i > 0) pending.push_back({nullptr, ", "});
        }
        break;
      case json::value_t::object: {
        out += "map[interface {}]interface {}{";
        pending.push_back({nullptr, "}"});
        size_t i = v.size();
        for (auto it = v.crbegin(); it != v.crend(); ++it) {
          pending.push_back({&it.value(), {}});
          pending.push_back({nullptr, json(it.key()).dump() + ":"});
          if (--i > 0) pending.push_back({nullptr, ", "});
        }
        break;
      }
      default:
        out += v.dump();
        break;
    }
  }
  return out;
}

// Decodes a node tree the way go-yaml v2 fills an interface{} and sigs.k8s.io/yaml then turns
// it into JSON. Floats stay doubles here (possibly NaN or infinite); NormalizeNumbers() applies the
// JSON round trip afterwards.
//
// The walk keeps its own stack of frames rather than recursing: documents nest up to kMaxDepth
// levels, more than a thread's stack holds in an unoptimised or sanitised build. Nodes are still
// decoded in the order a recursive walk takes, which the aliasing budget and the choice of the
// first error depend on.
class Decoder {
 public:
  Result<json> Decode(const Node* root) {
    std::optional<json> finished;  // the value of the node just decoded, for the frame below
    const Node* next = root;
    for (;;) {
      if (next != nullptr) {
        finished = KUBE_TRY(Begin(next));
        next = nullptr;
      }
      if (frames_.empty()) return std::move(*finished);
      Frame& top = frames_.back();
      if (finished) {
        top.received = std::move(*finished);
        finished.reset();
      }
      next = KUBE_TRY(Step(top));
      if (next == nullptr) finished = End();
    }
  }

 private:
  // What a frame waits for from the child it asked for last.
  enum class Wait { Nothing, Value, Key, NullKeyValue, MergeMap, MergeItem };

  // An alias, sequence or mapping being decoded, one child at a time.
  struct Frame {
    explicit Frame(const Node* n, json start = json()) : node(n), value(std::move(start)) {}

    const Node* node;
    json value;     // the array or object built so far, or the value an alias stands for
    json received;  // the value of the child asked for last
    Wait wait = Wait::Nothing;
    size_t index = 0;       // the next sequence item, or the key of the mapping pair in hand
    size_t merge_left = 0;  // maps of a merged sequence still to apply, the last one first
    std::string key;
  };

  static double AllowedAliasRatio(int64_t decode_count) {
    if (decode_count <= 400000) return 0.99;
    if (decode_count >= 4000000) return 0.10;
    return 0.99 - 0.89 * (static_cast<double>(decode_count - 400000) / 3600000.0);
  }

  static bool IsMerge(const Node* n) {
    return n->type == Node::Scalar && n->value == "<<" && (n->implicit || n->tag == kMergeTag);
  }

  static const Node* Resolve(const Node* n) {
    while (n->type == Node::Alias) n = n->alias;
    return n;
  }

  // Counts the node against the aliasing budget, then decodes a scalar at once (its value is
  // returned) or opens a frame for anything else (nothing is returned).
  Result<std::optional<json>> Begin(const Node* n) {
    ++decode_count_;
    if (alias_depth_ > 0) ++alias_count_;
    if (alias_count_ > 100 && decode_count_ > 1000 &&
        static_cast<double>(alias_count_) / static_cast<double>(decode_count_) >
            AllowedAliasRatio(decode_count_)) {
      return Fail(YAMLError("document contains excessive aliasing"));
    }
    switch (n->type) {
      case Node::Scalar:
        return std::optional<json>(KUBE_TRY(DecodeScalar(n)));
      case Node::Alias:
        if (active_aliases_.contains(n)) {
          return Fail(YAMLError(fmt::format("anchor '{}' value contains itself", n->value)));
        }
        active_aliases_.insert(n);
        ++alias_depth_;
        frames_.emplace_back(n);
        break;
      case Node::Sequence:
      case Node::Mapping:
        if (++depth_ > kMaxDepth)
          return Fail(YAMLError(fmt::format("exceeded max depth of {}", kMaxDepth)));
        frames_.emplace_back(n, n->type == Node::Sequence ? json::array() : json::object());
        break;
    }
    return std::nullopt;
  }

  // Closes the top frame and hands back its value.
  json End() {
    Frame& f = frames_.back();
    if (f.node->type == Node::Alias) {
      --alias_depth_;
      active_aliases_.erase(f.node);
    } else {
      --depth_;
    }
    json value = std::move(f.value);
    frames_.pop_back();
    return value;
  }

  // Takes in what the frame waited for and names the next child to decode (null: all done).
  Result<const Node*> Step(Frame& f) {
    switch (f.node->type) {
      case Node::Alias:
        if (f.wait == Wait::Value) {
          f.value = std::move(f.received);
          return nullptr;
        }
        f.wait = Wait::Value;
        return f.node->alias;
      case Node::Sequence:
        if (f.wait == Wait::Value) f.value.push_back(std::move(f.received));
        if (f.index == f.node->children.size()) return nullptr;
        f.wait = Wait::Value;
        return f.node->children[f.index++];
      case Node::Mapping:
        return StepMapping(f);
      case Node::Scalar:
        break;
    }
    return nullptr;
  }

  // Pairs in document order: a key, then its value; or for a merge key, the map or maps merged.
  Result<const Node*> StepMapping(Frame& f) {
    const auto& c = f.node->children;
    for (;;) {
      switch (std::exchange(f.wait, Wait::Nothing)) {
        case Wait::Nothing: {
          if (f.index + 1 >= c.size()) return nullptr;
          const Node* key = c[f.index];
          const Node* value = c[f.index + 1];
          if (!IsMerge(key)) {
            f.wait = Wait::Key;
            return key;
          }
          const Node* target = Resolve(value);
          if (target->type == Node::Mapping) {
            f.wait = Wait::MergeMap;
            return value;
          }
          // Only a sequence written in place lists maps to merge; an alias must name a map, as
          // in go-yaml (a sequence merged through an alias could also merge itself without end).
          if (value->type != Node::Sequence) return Fail(MergeError());
          f.merge_left = value->children.size();
          break;
        }
        case Wait::Key: {
          if (Resolve(c[f.index])->type != Node::Scalar) {
            return Fail(YAMLError("invalid map key: " + GoSyntax(f.received)));
          }
          auto key = KUBE_TRY(KeyText(f.received));
          // A null key is reported with the value it was given.
          f.wait = key ? Wait::Value : Wait::NullKeyValue;
          if (key) f.key = std::move(*key);
          return c[f.index + 1];
        }
        case Wait::NullKeyValue:
          return Fail(
              Error::Format("unsupported map key of type: %!s(<nil>), key: <nil>, value: {}",
                            GoSyntax(f.received)));
        case Wait::Value:
          f.value[f.key] = std::move(f.received);
          f.index += 2;
          continue;
        case Wait::MergeMap:
          KUBE_TRY_STATUS(MergeInto(f.value, f.received));
          f.index += 2;
          continue;
        case Wait::MergeItem:
          KUBE_TRY_STATUS(MergeInto(f.value, f.received));
          break;
      }
      // The next map of a merged sequence: later maps are applied first so that earlier ones win.
      if (f.merge_left == 0) {
        f.index += 2;
        continue;
      }
      const Node* item = c[f.index + 1]->children[--f.merge_left];
      if (Resolve(item)->type != Node::Mapping) return Fail(MergeError());
      f.wait = Wait::MergeItem;
      return item;
    }
  }

  static Status MergeInto(json& obj, json& part) {
    if (!part.is_object()) return Fail(MergeError());
    for (auto& [k, v] : part.items()) obj[k] = std::move(v);
    return {};
  }

  // A scalar key's string, as sigs.k8s.io/yaml converts go-yaml's typed keys; nothing for a null
  // key, whose error quotes the value.
  static Result<std::optional<std::string>> KeyText(const json& v) {
    switch (v.type()) {
      case json::value_t::string:
        return v.get<std::string>();
      case json::value_t::boolean:
        return std::string(v.get<bool>() ? "true" : "false");
      case json::value_t::number_integer:
        return std::to_string(v.get<int64_t>());
      case json::value_t::number_float: {
        std::string s = FormatFloatShortest(v.get<double>(), 32);
        if (s == "+Inf") return std::string(".inf");
        if (s == "-Inf") return std::string("-.inf");
        if (s == "NaN") return std::string(".nan");
        return s;
      }
      case json::value_t::number_unsigned:
        return Fail(
            Error::Format("unsupported map key of type: uint64, key: {:#x}", v.get<uint64_t>()));
      default:
        return std::nullopt;
    }
  }

  Result<json> DecodeScalar(const Node* n) {
    if (n->tag.empty() && !n->implicit) return json(n->value);
    const std::string& tag = n->tag;
    if (tag.empty() || tag == kStrTag || tag == kIntTag || tag == kFloatTag || tag == kBoolTag ||
        tag == kTimestampTag) {
      if (tag == kStrTag) return json(n->value);
      Scalar s = ResolvePlain(n->value);
      if (!tag.empty()) {
        const char* rtag = kStrTag;
        switch (s.kind) {
          case Kind::Null:
            rtag = kNullTag;
            break;
          case Kind::Bool:
            rtag = kBoolTag;
            break;
          case Kind::Int:
          case Kind::Uint:
            rtag = kIntTag;
            break;
          case Kind::Float:
            rtag = kFloatTag;
            break;
          case Kind::Timestamp:
            rtag = kTimestampTag;
            break;
          case Kind::String:
            rtag = kStrTag;
            break;
        }
        if (tag != rtag) {
          if (tag == kFloatTag && s.kind == Kind::Int) {
            return json(static_cast<double>(s.i));
          }
          return Fail(YAMLError(fmt::format("cannot decode {} `{}` as a {}", ShortTag(rtag),
                                            n->value, ShortTag(tag))));
        }
      }
      switch (s.kind) {
        case Kind::Null:
          return json();
        case Kind::Bool:
          return json(s.b);
        case Kind::Int:
          return json(s.i);
        case Kind::Uint:
          return json(s.u);
        case Kind::Float:
          return json(s.f);
        case Kind::Timestamp:
        case Kind::String:
          return json(n->value);
      }
    }
    if (tag == kBinaryTag) {
      auto decoded = kube::DecodeBase64(n->value);
      if (!decoded) return Fail(YAMLError("!!binary value contains invalid base64 data"));
      // The bytes become a Go string, which JSON encoding then makes valid UTF-8.
      return json(SanitizeUTF8(*decoded));
    }
    // Unknown and non-resolvable tags leave the text as it is.
    return json(n->value);
  }

  int64_t decode_count_ = 0;
  int64_t alias_count_ = 0;
  int alias_depth_ = 0;
  int depth_ = 0;
  std::set<const Node*> active_aliases_;
  std::vector<Frame> frames_;
};

// A byte order mark that starts a line inside a document is text to go-yaml, where libyaml
// skips it. libyaml is handed a noncharacter of the same length in its place, which the decoded
// strings then give back; a document that holds that noncharacter itself is read as it is.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kBOMStandIn = "\xEF\xB7\x90";  // U+FDD0

bool HideLineStartBOMs(std::string_view text, std::string& out) {
  if (text.find(kBOMStandIn) != std::string_view::npos) return false;
  bool any = false;
  for (size_t i = text.find(kBOM, 1); i != std::string_view::npos; i = text.find(kBOM, i + 3)) {
    if (text[i - 1] != '\n' && text[i - 1] != '\r') continue;
    if (!any) out.assign(text);
    out.replace(i, kBOM.size(), kBOMStandIn);
    any = true;
  }
  return any;
}

void RestoreBOMs(std::string& s) {
  for (size_t i = s.find(kBOMStandIn); i != std::string::npos; i = s.find(kBOMStandIn, i + 3))
    s.replace(i, kBOMStandIn.size(), kBOM);
}

// Gives the hidden marks back in every string and key, walking from its own stack.
void RestoreBOMs(json& root) {
  std::vector<json*> pending{&root};
  while (!pending.empty()) {
    json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      RestoreBOMs(v->get_ref<std::string&>());
    } else if (v->is_array()) {
      for (auto& e : *v) pending.push_back(&e);
    } else if (v->is_object()) {
      std::vector<std::string> renamed;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (it.key().find(kBOMStandIn) != std::string::npos) renamed.push_back(it.key());
      }
      for (const auto& key : renamed) {
        json moved = std::move((*v)[key]);
        v->erase(key);
        std::string restored = key;
        RestoreBOMs(restored);
        (*v)[restored] = std::move(moved);
      }
      for (auto it = v->begin(); it != v->end(); ++it) pending.push_back(&*it);
    }
  }
}

// How many "\'" escapes one document may hold: each costs a parse of the document again.
constexpr int kMaxQuoteEscapes = 64;

}  // namespace

Result<json> ParseYAMLDocument(std::string_view text) {
  ParsedDocument doc;
  auto wrap = [](const Error& e) {
    return Error::New("error converting YAML to JSON: " + e.Message());
  };
  std::string respelled;
  bool hidden_boms = HideLineStartBOMs(text, respelled);
  if (hidden_boms) text = respelled;
  for (int escapes = 0;; ++escapes) {
    size_t quote_escape = std::string_view::npos;
    auto st = ParseNodes(text, doc, &quote_escape);
    if (st) break;
    if (quote_escape == std::string_view::npos || escapes == kMaxQuoteEscapes)
      return Fail(wrap(st.error()));
    // The same character in an escape libyaml knows; lines stay where they were.
    if (text.data() != respelled.data()) respelled.assign(text);
    respelled.replace(quote_escape, 2, "\\x27");
    text = respelled;
    doc = ParsedDocument();
  }
  if (doc.root == nullptr) return json();
  Decoder d;
  auto v = d.Decode(doc.root);
  if (!v) return Fail(wrap(v.error()));
  if (auto st = NormalizeNumbers(*v); !st) return Fail(wrap(st.error()));
  if (hidden_boms) RestoreBOMs(*v);
  return std::move(*v);
}

Status VisitYAMLDocuments(std::string_view text,
                          const std::function<Status(nlohmann::json)>& visit) {
  DocumentStream docs{std::string(text)};
  while (auto doc = KUBE_TRY(docs.Next())) KUBE_TRY_STATUS(visit(std::move(*doc)));
  return {};
}

Result<std::vector<json>> ParseYAMLDocuments(std::string_view text) {
  std::vector<json> out;
  KUBE_TRY_STATUS(VisitYAMLDocuments(text, [&](json v) -> Status {
    out.push_back(std::move(v));
    return {};
  }));
  return out;
}

Result<json> ParseYAML(std::string_view text) {
  auto docs = KUBE_TRY(ParseYAMLDocuments(text));
  if (docs.size() != 1) {
    return Fail(Error::Format("expected exactly one YAML document, found {}", docs.size()));
  }
  return std::move(docs[0]);
}

}  // namespace kube::codec

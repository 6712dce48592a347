// Writing: a port of the parts of go-yaml v2's encoder and emitter that kubectl's output uses.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kube/codec/json_numbers.h"
#include "kube/codec/yaml.h"
#include "kube/codec/yaml_resolve.h"
#include "kube/util/float_text.h"
#include "kube/util/utf8.h"

namespace kube::codec {

using nlohmann::json;

namespace {

// A soft limit: the writers fold at a space only once column_ has gone past it, so a line overruns
// 80 by whatever remains of the word that crosses it.
constexpr int kBestWidth = 80;
// Also written as the single indentation digit in WriteBlockScalarHints, so it has to stay between
// 1 and 9.
constexpr int kBestIndent = 2;

// Reads the length from the lead byte alone. A stray continuation or invalid byte counts as 1, so
// loops that step by this width keep moving.
int Width(unsigned char b) {
  if ((b & 0x80) == 0) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// Gives 0 past the end, which lets the tests below look one or two bytes ahead without checking
// bounds.
unsigned char At(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// Works on the UTF-8 bytes. Tab, DEL, the C1 controls, the byte order mark and each four-byte
// sequence fail the test, so text with an emoji ends up double-quoted and escaped.
bool IsPrintable(std::string_view s, size_t i) {
  unsigned char b = At(s, i), b1 = At(s, i + 1), b2 = At(s, i + 2);
  return b == 0x0A || (b >= 0x20 && b <= 0x7E) || (b == 0xC2 && b1 >= 0xA0) ||
         (b > 0xC2 && b < 0xED) || (b == 0xED && b1 < 0xA0) || b == 0xEE ||
         (b == 0xEF && !(b1 == 0xBB && b2 == 0xBF) && !(b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)));
}
bool IsBreak(std::string_view s, size_t i) {
  unsigned char b = At(s, i);
  return b == '\r' || b == '\n' || (b == 0xC2 && At(s, i + 1) == 0x85) ||
         (b == 0xE2 && At(s, i + 1) == 0x80 && (At(s, i + 2) == 0xA8 || At(s, i + 2) == 0xA9));
}
bool IsSpace(std::string_view s, size_t i) { return At(s, i) == ' '; }
bool IsBlank(std::string_view s, size_t i) { return At(s, i) == ' ' || At(s, i) == '\t'; }
// The end of the text counts as a blank here, as does a NUL byte.
bool IsBlankZ(std::string_view s, size_t i) {
  return IsBlank(s, i) || IsBreak(s, i) || i >= s.size() || At(s, i) == 0;
}
bool IsBOM(std::string_view s, size_t i) {
  return At(s, i) == 0xEF && At(s, i + 1) == 0xBB && At(s, i + 2) == 0xBF;
}

// Styles fall back towards Double: Plain may become Single, and Single or Literal may become
// Double, which can hold any text because it has escapes.
enum class Style { Plain, Single, Double, Literal };

// Which styles can carry a text unchanged. Double quotes have no flag since they are the last
// resort.
struct Analysis {
  bool multiline = false;
  bool flow_plain_allowed = true;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

// Collects facts in one pass over the characters, then turns them into the flags at the end. For
// "a: b" the colon before a space sets block_indicators, so plain is out but single quotes remain;
// "a:b" sets only flow_indicators and stays plain in block context.
Analysis AnalyzeScalar(std::string_view value) {
  Analysis a;
  if (value.empty()) {
    a.flow_plain_allowed = false;
    a.single_quoted_allowed = true;
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, flow_indicators = false, line_breaks = false,
       special_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, previous_space = false, previous_break = false;
  if (value.starts_with("---") || value.starts_with("...")) {
    block_indicators = true;
    flow_indicators = true;
  }
  bool preceded_by_whitespace = true;
  for (size_t i = 0, w = 0; i < value.size(); i += w) {
    w = Width(value[i]);
    // The end of the text counts as whitespace, so a final colon, as in "a:", rules out plain
    // style just as "a: b" does.
    bool followed_by_whitespace = i + w >= value.size() || IsBlank(value, i + w);
    char c = value[i];
    if (i == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          flow_indicators = block_indicators = true;
          break;
        case '?':
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        // "-a" can stay plain, while "-" or "- a" would read as a sequence entry.
        case '-':
          if (followed_by_whitespace) flow_indicators = block_indicators = true;
          break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        // "a#b" is ordinary text, but in "a #b" the rest would be read as a comment.
        case '#':
          if (preceded_by_whitespace) flow_indicators = block_indicators = true;
          break;
      }
    }
    if (!IsPrintable(value, i)) special_characters = true;
    if (IsSpace(value, i)) {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      // A space right after a break would be lost as indentation when a quoted scalar is folded,
      // so single quotes are ruled out below. A literal block keeps it.
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(value, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      // A space just before a break, as in "a \nb", leaves double quotes as the only choice.
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_whitespace = IsBlankZ(value, i);
  }
  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.flow_plain_allowed = a.block_plain_allowed = false;
  }
  if (trailing_space) a.block_allowed = false;
  if (break_space) a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special_characters) {
    a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed =
        false;
  }
  if (line_breaks) a.flow_plain_allowed = a.block_plain_allowed = false;
  if (flow_indicators) a.flow_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  return a;
}

// go-yaml's unicode.IsLetter stand-in: ASCII letters, Latin-1 letters, and code points above
// U+00FF outside the common punctuation and symbol blocks. Kubernetes keys are ASCII in practice.
bool IsLetterRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  if (r < 0x100)
    return r == 0xAA || r == 0xB5 || r == 0xBA || (r >= 0xC0 && r != 0xD7 && r != 0xF7);
  if (r >= 0x2000 && r <= 0x2BFF) return false;
  if (r >= 0x3000 && r <= 0x303F) return false;
  // Surrogates and the private use area.
  if (r >= 0xD800 && r <= 0xF8FF) return false;
  if (r >= 0xFE00 && r <= 0xFE6F) return false;
  if (r >= 0xFF00 && r <= 0xFF20) return false;
  if (r >= 0x1F000) return false;
  return true;
}
// ASCII digits only, so subtracting '0' in YAMLKeyLess stays within 0 to 9.
bool IsDigitRune(char32_t r) { return r >= '0' && r <= '9'; }

// The key as Go's []rune(key) sees it.
std::u32string DecodeRunes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    out += static_cast<char32_t>(r.value);
    s.remove_prefix(r.size);
  }
  return out;
}

// Builds the text in one pass. EmitRoot drives the loop, EmitNode writes scalars at once and
// pushes non-empty containers on open_, and the Write methods keep column_, whitespace_ and
// indention_ in step with what was written. WriteIndent decides from those three whether a new
// line is needed, so a writer that leaves them stale misplaces whatever follows. An instance
// serves one document.
class Emitter {
 public:
  std::string out;

  // Emits with its own stack of open mappings and sequences rather than recursing: values nest up
  // to kMaxDepth levels, more than a thread's stack holds in an unoptimised or sanitised build.
  void EmitRoot(const json& v) {
    // A scalar or empty container is finished here; any other value leaves one level on open_ for
    // the loop.
    EmitNode(v, true, false, false, false);
    while (!open_.empty()) {
      Open& top = open_.back();
      // The indent popped here was pushed when the level was opened, so the two must stay paired.
      if (top.next == top.size) {
        PopIndent();
        open_.pop_back();
        continue;
      }
      // Emitting the member may open another level, so `top` is not used after it.
      size_t i = top.next++;
      if (top.mapping) {
        const json* value = top.items[i].second;
        EmitMappingKey(top.items[i].first);
        EmitNode(*value, false, false, true, false);
      } else {
        const json& item = (*top.sequence)[i];
        // Adds no line break when the cursor still stands right after an outer dash, which gives
        // the compact "- - 1" for nested sequences.
        WriteIndent();
        WriteIndicator("-", true, false, true);
        EmitNode(item, false, true, false, false);
      }
    }
    // Document end: finish the last line.
    WriteIndent();
  }

 private:
  void Put(char c) {
    out += c;
    ++column_;
  }
  void PutBreak() {
    out += '\n';
    column_ = 0;
  }
  // Copies one whole character and moves i past it. The column counts characters, not bytes, so a
  // two-byte letter adds 1.
  void Write(std::string_view s, size_t& i) {
    int w = Width(static_cast<unsigned char>(s[i]));
    out.append(s.substr(i, w));
    i += w;
    ++column_;
  }
  // Only '\n' goes through PutBreak; the other break characters are copied as they are, and the
  // column restarts either way.
  void WriteBreak(std::string_view s, size_t& i) {
    if (s[i] == '\n') {
      PutBreak();
      ++i;
    } else {
      Write(s, i);
      column_ = 0;
    }
  }
  // Moves to the current indent, breaking the line only if something other than indentation and
  // block indicators is on it, or the cursor is already too far right. For [[1]], after the first
  // "-" the column is 1, the indent 2 and indention_ still true, so one space is added and the
  // second "-" lands on the same line.
  void WriteIndent() {
    int indent = indent_ < 0 ? 0 : indent_;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    while (column_ < indent) Put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  // The last two flags describe the state after the indicator. indention_ can be kept but not
  // switched on here, so once real content is on the line only WriteIndent or a break restores it.
  void WriteIndicator(std::string_view indicator, bool need_whitespace, bool is_whitespace,
                      bool is_indention) {
    if (need_whitespace && !whitespace_) Put(' ');
    for (size_t i = 0; i < indicator.size();) Write(indicator, i);
    whitespace_ = is_whitespace;
    indention_ = indention_ && is_indention;
  }
  // Saves the old indent for PopIndent. The first block level goes from -1 to 0, so top-level keys
  // start at column 0, while a root scalar gets 2 for its continuation lines. With indentless the
  // level keeps its parent's indent.
  void IncreaseIndent(bool flow, bool indentless) {
    indents_.push_back(indent_);
    if (indent_ < 0) {
      indent_ = flow ? kBestIndent : 0;
    } else if (!indentless) {
      indent_ += kBestIndent;
    }
  }
  void PopIndent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  // The context flags are set before dispatch because OpenBlockSequence and EmitScalar read them.
  // Non-empty containers are only opened here; their members are written later by the loop in
  // EmitRoot.
  void EmitNode(const json& v, bool root, bool sequence, bool mapping, bool simple_key) {
    root_context_ = root;
    sequence_context_ = sequence;
    mapping_context_ = mapping;
    simple_key_context_ = simple_key;
    switch (v.type()) {
      case json::value_t::object:
        if (v.empty()) {
          EmitEmptyFlow("{", "}");
        } else {
          OpenBlockMapping(v);
        }
        return;
      case json::value_t::array:
        if (v.empty()) {
          EmitEmptyFlow("[", "]");
        } else {
          OpenBlockSequence(v);
        }
        return;
      case json::value_t::string: {
        // The writers step by lead byte, and WriteDoubleQuoted reads continuation bytes without a
        // bounds check, so the text needs complete UTF-8 sequences from here on.
        std::string s = SanitizeUTF8(v.get_ref<const std::string&>());
        // A string that would read back as another type must be quoted: "true", "123",
        // "2024-01-02" and the empty string all resolve to something else. "1:20" resolves to a
        // string here, but YAML 1.1 readers may take it as a base 60 number.
        bool can_use_plain = ResolvePlain(s).kind == Kind::String && !IsBase60Float(s);
        Style style = !can_use_plain                      ? Style::Double
                      : s.find('\n') != std::string::npos ? Style::Literal
                                                          : Style::Plain;
        EmitScalar(s, style);
        return;
      }
      default:
        EmitScalar(ScalarText(v), Style::Plain);
        return;
    }
  }

  // Numbers, booleans and null as go-yaml writes the values it read back from Go's JSON text.
  static std::string ScalarText(const json& v) {
    switch (v.type()) {
      case json::value_t::null:
        return "null";
      case json::value_t::boolean:
        return v.get<bool>() ? "true" : "false";
      case json::value_t::number_integer:
        return std::to_string(v.get<int64_t>());
      case json::value_t::number_unsigned: {
        uint64_t u = v.get<uint64_t>();
        // Up to 9223372036854775807 the digits are exact. Above that the low digits may be
        // rounded: 9223372036854775809 becomes the same double as 9223372036854775808.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return std::to_string(u);
        // kubectl holds such a number as a float64.
        return ScalarText(json(static_cast<double>(u)));
      }
      case json::value_t::number_float: {
        double f = v.get<double>();
        // JSON has no text for these values, so they become null rather than .nan or .inf.
        if (std::isnan(f) || std::isinf(f)) return "null";
        // Go's JSON text of a whole number below 1e21 has no point or exponent, so go-yaml reads
        // it back as an integer (int64 or uint64), and as a float only beyond that.
        if (std::trunc(f) == f && std::fabs(f) < 1e21) {
          std::string text = WholeFloatText(f);
          Scalar s = ResolvePlain(text);
          // 1e20 passes the test above but exceeds the uint64 range, so it resolves as a float and
          // falls through to FormatFloatShortest.
          if (s.kind == Kind::Int || s.kind == Kind::Uint) return text;
        }
        return FormatFloatShortest(f, 64);
      }
      default:
        return "null";
    }
  }

  // An empty container needs brackets: in block style it would leave no text at all, and the key
  // or dash before it would read back as null.
  void EmitEmptyFlow(std::string_view open, std::string_view close) {
    WriteIndicator(open, true, true, false);
    IncreaseIndent(true, false);
    ++flow_level_;
    --flow_level_;
    PopIndent();
    WriteIndicator(close, false, false, false);
  }

  // A mapping or sequence whose members are being emitted.
  struct Open {
    // Selects the source of members: items when true, sequence when false.
    bool mapping = false;
    std::vector<std::pair<std::string, const json*>> items;  // a mapping's, in key order
    const json* sequence = nullptr;
    size_t next = 0;  // the member to emit next
    size_t size = 0;
  };

  // Only records the members; EmitRoot writes them. The items point into obj, so the value passed
  // to EmitRoot must stay alive and unchanged until it returns.
  void OpenBlockMapping(const json& obj) {
    Open m;
    m.mapping = true;
    m.items.reserve(obj.size());
    for (auto it = obj.begin(); it != obj.end(); ++it)
      m.items.emplace_back(SanitizeUTF8(it.key()), &it.value());
    // Replaces the container's own order with YAMLKeyLess, which puts "item2" before "item10".
    std::sort(m.items.begin(), m.items.end(),
              [](const auto& a, const auto& b) { return YAMLKeyLess(a.first, b.first); });
    m.size = m.items.size();
    IncreaseIndent(false, false);
    open_.push_back(std::move(m));
  }

  void EmitMappingKey(const std::string& key) {
    WriteIndent();
    Analysis ka = AnalyzeScalar(key);
    // The "key: value" form needs a key on one line and of at most 128 bytes. Other keys use the
    // explicit form, with "? key" on one line and ": value" on the next.
    bool simple = !ka.multiline && key.size() <= 128;
    // Wrapped as JSON so that EmitNode applies the string rules to keys too; a key such as "true"
    // or "1" comes out quoted.
    json k(key);
    if (simple) {
      EmitNode(k, false, false, true, true);
      // Clears indention_, so a block mapping or sequence used as the value starts on a new line.
      WriteIndicator(":", false, false, false);
    } else {
      WriteIndicator("?", true, false, true);
      EmitNode(k, false, false, true, false);
      WriteIndent();
      // Keeps indention_ set, unlike the simple form, so a container value can start on the same
      // line as the colon.
      WriteIndicator(":", true, false, true);
    }
  }

  void OpenBlockSequence(const json& arr) {
    // A sequence that is the value of a simple key keeps the key's indent, so its dashes line up
    // under the key's first letter. After "- " or ": " indention_ is still true and the sequence
    // is indented as usual.
    IncreaseIndent(false, mapping_context_ && !indention_);
    Open s;
    s.sequence = &arr;
    s.size = arr.size();
    open_.push_back(std::move(s));
  }

  // Takes the wanted style and weakens it until the text fits. "a: b" arrives as Plain and leaves
  // as 'a: b', and a multi-line text used as a simple key goes from Literal to Double.
  void EmitScalar(std::string_view value, Style style) {
    Analysis a = AnalyzeScalar(value);
    if (style == Style::Plain) {
      if ((flow_level_ && !a.flow_plain_allowed) || (!flow_level_ && !a.block_plain_allowed))
        style = Style::Single;
      if (value.empty() && (flow_level_ || simple_key_context_)) style = Style::Single;
    }
    if (style == Style::Single && !a.single_quoted_allowed) style = Style::Double;
    if (style == Style::Literal && (!a.block_allowed || flow_level_ || simple_key_context_))
      style = Style::Double;
    // Puts folded lines and literal bodies deeper than the parent, which is how a reader knows
    // that they belong to this scalar.
    IncreaseIndent(true, false);
    // A simple key has to stay on one line, however long it is.
    bool allow_breaks = !simple_key_context_;
    switch (style) {
      case Style::Plain:
        WritePlain(value, allow_breaks);
        break;
      case Style::Single:
        WriteSingleQuoted(value, allow_breaks);
        break;
      case Style::Double:
        WriteDoubleQuoted(value, allow_breaks);
        break;
      case Style::Literal:
        WriteLiteral(value);
        break;
    }
    PopIndent();
  }

  void WritePlain(std::string_view value, bool allow_breaks) {
    if (!whitespace_) Put(' ');
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < value.size();) {
      if (IsSpace(value, i)) {
        // The reader turns a folded line break back into one space, so the space is replaced by
        // the break. Folding inside a run of spaces would lose the rest of the run, hence the
        // checks on both neighbours.
        if (allow_breaks && !spaces && column_ > kBestWidth && !IsSpace(value, i + 1)) {
          WriteIndent();
          ++i;
        } else {
          Write(value, i);
        }
        spaces = true;
      } else if (IsBreak(value, i)) {
        if (!breaks && value[i] == '\n') PutBreak();
        WriteBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        Write(value, i);
        indention_ = false;
        spaces = breaks = false;
      }
    }
    whitespace_ = false;
    indention_ = false;
  }

  void WriteSingleQuoted(std::string_view value, bool allow_breaks) {
    WriteIndicator("'", true, false, false);
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < value.size();) {
      if (IsSpace(value, i)) {
        // The first and last characters are left out as well: a space next to a quote would vanish
        // if it were turned into a break.
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < value.size() - 1 &&
            !IsSpace(value, i + 1)) {
          WriteIndent();
          ++i;
        } else {
          Write(value, i);
        }
        spaces = true;
      } else if (IsBreak(value, i)) {
        // A single newline inside quotes reads back as a space, so the first of a run is written
        // twice.
        if (!breaks && value[i] == '\n') PutBreak();
        WriteBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        // Within single quotes the only escape is a doubled quote: it's becomes 'it''s'.
        if (value[i] == '\'') Put('\'');
        Write(value, i);
        indention_ = false;
        spaces = breaks = false;
      }
    }
    if (breaks) WriteIndent();
    WriteIndicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  // Can represent any text: whatever is not printable, along with breaks, quotes and backslashes,
  // becomes an escape, using the short form where YAML has one.
  void WriteDoubleQuoted(std::string_view value, bool allow_breaks) {
    bool spaces = false;
    WriteIndicator("\"", true, false, false);
    for (size_t i = 0; i < value.size();) {
      unsigned char octet = static_cast<unsigned char>(value[i]);
      if (!IsPrintable(value, i) || IsBOM(value, i) || IsBreak(value, i) || octet == '"' ||
          octet == '\\') {
        int w = Width(octet);
        // Rebuilds the code point from the payload bits. The bytes F0 9F 98 80 give 0x1F600, which
        // the default case below writes as \U0001F600.
        char32_t v = w == 1   ? (octet & 0x7F)
                     : w == 2 ? (octet & 0x1F)
                     : w == 3 ? (octet & 0x0F)
                              : (octet & 0x07);
        for (int k = 1; k < w; ++k)
          v = (v << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        i += w;
        Put('\\');
        switch (v) {
          case 0x00:
            Put('0');
            break;
          case 0x07:
            Put('a');
            break;
          case 0x08:
            Put('b');
            break;
          case 0x09:
            Put('t');
            break;
          case 0x0A:
            Put('n');
            break;
          case 0x0B:
            Put('v');
            break;
          case 0x0C:
            Put('f');
            break;
          case 0x0D:
            Put('r');
            break;
          case 0x1B:
            Put('e');
            break;
          case 0x22:
            Put('"');
            break;
          case 0x5C:
            Put('\\');
            break;
          case 0x85:
            Put('N');
            break;
          case 0xA0:
            Put('_');
            break;
          case 0x2028:
            Put('L');
            break;
          case 0x2029:
            Put('P');
            break;
          default: {
            int digits;
            if (v <= 0xFF) {
              Put('x');
              digits = 2;
            } else if (v <= 0xFFFF) {
              Put('u');
              digits = 4;
            } else {
              Put('U');
              digits = 8;
            }
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
              int d = (v >> k) & 0x0F;
              Put(static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
            }
          }
        }
        spaces = false;
      } else if (IsSpace(value, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < value.size() - 1) {
          WriteIndent();
          // Leading spaces on a continuation line are dropped by the reader. The backslash
          // protects the second space of a run, so folding within a run is possible here, unlike
          // in the other styles.
          if (IsSpace(value, i + 1)) Put('\\');
          ++i;
        } else {
          Write(value, i);
        }
        spaces = true;
      } else {
        Write(value, i);
        spaces = false;
      }
    }
    WriteIndicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteBlockScalarHints(std::string_view value) {
    // Readers take the block's indentation from its first non-empty line, so text that starts with
    // a space or break must state it: " a\nb" gets the header "|2-".
    if (IsSpace(value, 0) || IsBreak(value, 0)) {
      char hint[2] = {static_cast<char>('0' + kBestIndent), 0};
      WriteIndicator(std::string_view(hint, 1), false, false, false);
    }
    // The chomping mark keeps the number of final breaks: "a\nb" gets "-", "a\n" gets no mark, and
    // "a\n\n" or a lone "\n" gets "+".
    char chomp = 0;
    if (value.empty()) {
      chomp = '-';
    } else {
      // Steps back to the start of the last character, since some break characters take two or
      // three bytes.
      size_t i = value.size() - 1;
      while (i > 0 && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) --i;
      if (!IsBreak(value, i)) {
        chomp = '-';
      } else if (i == 0) {
        chomp = '+';
      } else {
        --i;
        while (i > 0 && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) --i;
        if (IsBreak(value, i)) chomp = '+';
      }
    }
    if (chomp) WriteIndicator(std::string_view(&chomp, 1), false, false, false);
  }

  void WriteLiteral(std::string_view value) {
    WriteIndicator("|", true, false, false);
    WriteBlockScalarHints(value);
    PutBreak();
    // The header's line break has just been written. These flags stop the first WriteIndent from
    // adding another, which would put an empty line into the text.
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < value.size();) {
      if (IsBreak(value, i)) {
        WriteBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        // Indents only before text, so blank lines inside the block carry no trailing spaces.
        if (breaks) WriteIndent();
        Write(value, i);
        indention_ = false;
        breaks = false;
      }
    }
  }

  int column_ = 0;
  // -1 means that no level is open yet; WriteIndent treats it as 0.
  int indent_ = -1;
  std::vector<int> indents_;
  int flow_level_ = 0;
  // True when no separating space is needed before the next token, as at the start of the
  // document.
  bool whitespace_ = true;
  // True while the current line holds nothing but indentation and block indicators such as "-" or
  // "?".
  bool indention_ = true;
  bool root_context_ = false;
  bool sequence_context_ = false;
  bool mapping_context_ = false;
  // True while a "key:" key is being written; it forbids folding and literal style.
  bool simple_key_context_ = false;
  std::vector<Open> open_;
};

}  // namespace

// Orders keys by the first character that differs, comparing digit runs there by value. "item2"
// and "item10" differ at '2' and '1', the runs read as 2 and 10, and "item2" comes first.
bool YAMLKeyLess(std::string_view a_text, std::string_view b_text) {
  std::u32string ar = DecodeRunes(a_text), br = DecodeRunes(b_text);
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) continue;
    bool al = IsLetterRune(ar[i]), bl = IsLetterRune(br[i]);
    if (al && bl) return ar[i] < br[i];
    // Exactly one of the two is a letter, and the other one sorts first: "a1" comes before "ab".
    if (al || bl) return bl;
    int64_t an = 0, bn = 0;
    // A zero at the difference may continue a number begun in the shared prefix. For "a100" and
    // "a12" the shared '1' makes both counts start at 1, giving 100 against 12; starting at 0
    // would compare 0 with 2 and reverse the order.
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    // Go's int64 arithmetic wraps on long digit runs; do the same without undefined behaviour.
    auto accumulate = [](int64_t n, char32_t digit) {
      return static_cast<int64_t>(static_cast<uint64_t>(n) * 10 +
                                  static_cast<uint64_t>(digit - '0'));
    };
    for (; ai < ar.size() && IsDigitRune(ar[ai]); ++ai) an = accumulate(an, ar[ai]);
    for (; bi < br.size() && IsDigitRune(br[bi]); ++bi) bn = accumulate(bn, br[bi]);
    if (an != bn) return an < bn;
    // Equal values with different lengths come from leading zeros, and the shorter run wins: "a1"
    // sorts before "a01".
    if (ai != bi) return ai < bi;
    // Reached by two different non-letters with equal values and run lengths, such as '-' and '.',
    // which are compared by code point.
    return ar[i] < br[i];
  }
  // One key is a prefix of the other, or they are equal, which gives false as std::sort requires.
  return ar.size() < br.size();
}

// The explicit move avoids a copy, since a member of a local object is not moved out by itself on
// return.
std::string ToYAML(const json& value) {
  Emitter e;
  e.EmitRoot(value);
  return std::move(e.out);
}

}  // namespace kube::codec

// Lexer and parser for Go templates, following the structure of Go's text/template/parse so
// that the same templates are accepted and the same parse errors are reported.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "kube/gotemplate/tree.h"
#include "kube/util/quote.h"

namespace kube::gotemplate {

namespace {

// Turns the text of a Go template into node trees, stored by template name in a TemplateSet.
// ParseTemplate copies the text into the set and gives it to a Parser, whose constructor runs the
// Lexer over the whole text before parsing starts. Parse reads the top level, ItemList reads
// bodies, and Pipeline, Command, Operand and Term read the inside of an action. A lexing failure
// travels as the last token and is raised when the parser reaches it; ParseError unwinds to Parse,
// which makes it a Status. The parsing methods share a token cursor, the visible variables and two
// flags for {{end}} and {{else}}.
enum class Tok {
  Error,
  EOF_,
  Text,
  LeftDelim,
  RightDelim,
  Space,
  Identifier,
  Field,
  Variable,
  Number,
  CharConstant,
  String,
  RawString,
  Bool,
  Nil,
  Dot,
  Pipe,
  LeftParen,
  RightParen,
  Assign,
  Declare,
  Char,
  // keywords
  Block,
  Break,
  Continue,
  Define,
  Else,
  End,
  If,
  Range,
  Template,
  With,
};

// pos is a byte offset into the template text, from which LineOf works out the line for a message.
// val holds the source spelling, quotes and escapes included, except in an Error token, where it
// is the message itself.
struct Token {
  Tok type;
  size_t pos;
  std::string val;
};

bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, so UTF-8 names pass through without being decoded. Callers
// cast to unsigned char first, because a negative char would not compare as such a byte.
bool IsAlnum(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c >= 0x80;
}
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Works on one byte: '=' gives "U+003D '='", while a control byte such as 0x01 gives just
// "U+0001".
std::string QuoteRune(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return fmt::format("U+{:04X} '{}'", c, static_cast<char>(c));
  return fmt::format("U+{:04X}", c);
}

class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  // The list ends in an EOF_ or an Error token, since those are the two places where done_ is set.
  // It is therefore not empty, which Peek and Next rely on when they clamp the index to the last
  // token.
  std::vector<Token> Run() {
    while (!done_) LexText();
    return std::move(items_);
  }

 private:
  void Emit(Tok t, size_t start, std::string val) { items_.push_back({t, start, std::move(val)}); }
  // Setting done_ stops both Run and the loop in LexInsideAction, so nothing follows an Error
  // token.
  void Error(std::string msg) {
    items_.push_back({Tok::Error, pos_, std::move(msg)});
    done_ = true;
  }
  // The blank after the dash is required: "{{- 3}}" trims the text before it, while "{{-3}}" is
  // the number -3.
  bool HasLeftTrim(size_t at) const {
    return at + 1 < in_.size() && in_[at] == '-' && IsSpaceChar(in_[at + 1]);
  }
  bool HasRightTrim(size_t at) const {
    return at + 1 < in_.size() && IsSpaceChar(in_[at]) && in_[at + 1] == '-';
  }
  // At "}}" (false) or " -}}" (true)?
  std::optional<bool> AtRightDelim() const {
    // The trim form has to be tried at its blank, before that blank is lexed as a space. It is
    // four characters long, so callers skip two more when the result is true.
    if (HasRightTrim(pos_) && in_.substr(pos_ + 2).starts_with("}}")) return true;
    if (in_.substr(pos_).starts_with("}}")) return false;
    return std::nullopt;
  }
  void SkipSpaces() {
    while (pos_ < in_.size() && IsSpaceChar(in_[pos_])) ++pos_;
  }

  void LexText() {
    size_t x = in_.find("{{", pos_);
    // Without another "{{" the rest is plain text, and EOF_ is emitted even when that rest is
    // empty.
    if (x == std::string_view::npos) {
      if (pos_ < in_.size()) Emit(Tok::Text, pos_, std::string(in_.substr(pos_)));
      pos_ = in_.size();
      Emit(Tok::EOF_, pos_, "");
      done_ = true;
      return;
    }
    std::string_view text = in_.substr(pos_, x - pos_);
    bool trim = HasLeftTrim(x + 2);
    // A left trim marker removes the blanks at the end of the preceding text. Text made up of
    // blanks alone then vanishes and yields no token.
    if (trim) {
      while (!text.empty() && IsSpaceChar(text.back())) text.remove_suffix(1);
    }
    if (!text.empty()) Emit(Tok::Text, pos_, std::string(text));
    pos_ = x;
    LexLeftDelim(trim);
  }

  void LexLeftDelim(bool trim) {
    size_t start = pos_;
    pos_ += 2;
    size_t after = trim ? 2 : 0;
    if (in_.substr(pos_ + after).starts_with("/*")) {
      pos_ += after;
      LexComment();
      return;
    }
    Emit(Tok::LeftDelim, start, "{{");
    pos_ += after;
    paren_depth_ = 0;
    LexInsideAction();
  }

  void LexComment() {
    pos_ += 2;
    size_t x = in_.find("*/", pos_);
    if (x == std::string_view::npos) return Error("unclosed comment");
    pos_ = x + 2;
    auto delim = AtRightDelim();
    if (!delim) return Error("comment ends before closing delimiter");
    if (*delim) pos_ += 2;
    pos_ += 2;
    if (*delim) SkipSpaces();
  }

  void LexInsideAction() {
    for (;;) {
      // The helpers called below report failure through Error, which sets done_ and returns
      // normally; this check is what ends the loop after them.
      if (done_) return;
      if (auto delim = AtRightDelim()) {
        // Parentheses are balanced here and in the ')' case, so an action with an open one fails
        // before its RightDelim is emitted.
        if (paren_depth_ != 0) return Error("unclosed left paren");
        if (*delim) pos_ += 2;
        Emit(Tok::RightDelim, pos_, "}}");
        pos_ += 2;
        // The right trim marker drops the blanks that follow the action, before LexText looks for
        // the next text.
        if (*delim) SkipSpaces();
        return;
      }
      if (pos_ >= in_.size()) return Error("unclosed action");
      size_t start = pos_;
      char c = in_[pos_];
      if (IsSpaceChar(c)) {
        int n = 0;
        while (pos_ < in_.size() && IsSpaceChar(in_[pos_])) {
          ++pos_;
          ++n;
        }
        // A space right before "-}}" belongs to the trim marker.
        if (HasRightTrim(pos_ - 1) && in_.substr(pos_ + 1).starts_with("}}")) {
          // Gives the last blank back so that AtRightDelim can see " -}}" on the next round. With
          // one blank nothing is left to emit; with three, a Space token of two is emitted and the
          // third belongs to the marker.
          --pos_;
          if (n == 1) continue;
        }
        Emit(Tok::Space, start, std::string(in_.substr(start, pos_ - start)));
        continue;
      }
      ++pos_;
      switch (c) {
        case '=':
          Emit(Tok::Assign, start, "=");
          continue;
        case ':':
          if (pos_ >= in_.size() || in_[pos_] != '=') return Error("expected :=");
          ++pos_;
          Emit(Tok::Declare, start, ":=");
          continue;
        case '|':
          Emit(Tok::Pipe, start, "|");
          continue;
        case '"':
          LexQuote(start);
          continue;
        case '`':
          LexRawQuote(start);
          continue;
        case '\'':
          LexChar(start);
          continue;
        case '$':
          LexFieldOrVariable(start, Tok::Variable);
          continue;
        case '.':
          // A digit after the dot makes it a number such as .5; otherwise it begins a field or is
          // the bare dot.
          if (pos_ < in_.size() && IsDigitChar(in_[pos_])) {
            pos_ = start;
            LexNumber(start);
          } else {
            LexFieldOrVariable(start, Tok::Field);
          }
          continue;
        case '(':
          ++paren_depth_;
          Emit(Tok::LeftParen, start, "(");
          continue;
        case ')':
          if (--paren_depth_ < 0) return Error("unexpected right paren");
          Emit(Tok::RightParen, start, ")");
          continue;
        default:
          break;
      }
      // A sign is read as part of a number, as there are no arithmetic operators in an action.
      if (c == '+' || c == '-' || IsDigitChar(c)) {
        pos_ = start;
        LexNumber(start);
        continue;
      }
      if (IsAlnum(static_cast<unsigned char>(c))) {
        pos_ = start;
        LexIdentifier(start);
        continue;
      }
      // Other printable characters become Char tokens and the parser decides about them. Pipeline
      // accepts a comma between range variables; bytes from 0x80 up were already taken as letters
      // above.
      if (static_cast<unsigned char>(c) < 0x7F && c >= 0x20) {
        Emit(Tok::Char, start, std::string(1, c));
        continue;
      }
      return Error(fmt::format("unrecognized character in action: {}",
                               QuoteRune(static_cast<unsigned char>(c))));
    }
  }

  // Tells whether a word may end here, which keeps it from running into a character that cannot
  // follow it. "$x:=1" passes because ':' is in the list, whereas "$x=1" fails with a bad
  // character unless a blank comes before '='.
  bool AtTerminator() const {
    if (pos_ >= in_.size()) return true;
    char c = in_[pos_];
    if (IsSpaceChar(c)) return true;
    switch (c) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
    }
    return in_.substr(pos_).starts_with("}}");
  }

  void LexIdentifier(size_t start) {
    while (pos_ < in_.size() && IsAlnum(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    if (!AtTerminator())
      return Error(
          fmt::format("bad character {}", QuoteRune(static_cast<unsigned char>(in_[pos_]))));
    std::string word(in_.substr(start, pos_ - start));
    static const std::map<std::string, Tok, std::less<>> keywords = {
        {"block", Tok::Block},
        {"break", Tok::Break},
        {"continue", Tok::Continue},
        {"define", Tok::Define},
        {"else", Tok::Else},
        {"end", Tok::End},
        {"if", Tok::If},
        {"range", Tok::Range},
        {"nil", Tok::Nil},
        {"template", Tok::Template},
        {"with", Tok::With},
    };
    // Keywords are matched on the whole word, so "ending" stays an identifier. true and false
    // share the Bool type and are told apart later by val.
    if (auto it = keywords.find(word); it != keywords.end()) {
      Emit(it->second, start, word);
    } else if (word == "true" || word == "false") {
      Emit(Tok::Bool, start, word);
    } else {
      Emit(Tok::Identifier, start, word);
    }
  }

  // Called with pos_ just behind the '.' or '$'. A field token covers one name: ".a.b" becomes the
  // tokens ".a" and ".b", and "$x.y" becomes "$x" and ".y". Operand joins them again because no
  // Space lies between them.
  void LexFieldOrVariable(size_t start, Tok type) {
    if (AtTerminator()) {
      if (type == Tok::Variable)
        Emit(Tok::Variable, start, "$");
      else
        Emit(Tok::Dot, start, ".");
      return;
    }
    while (pos_ < in_.size() && IsAlnum(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    if (!AtTerminator())
      return Error(
          fmt::format("bad character {}", QuoteRune(static_cast<unsigned char>(in_[pos_]))));
    Emit(type, start, std::string(in_.substr(start, pos_ - start)));
  }

  void LexNumber(size_t start) {
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto accept_run = [&](std::string_view set) {
      while (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) ++pos_;
    };
    accept("+-");
    // The length of this set also records the base further down: 11 characters means decimal and
    // 23 means hexadecimal. Changing a set without those comparisons would switch its exponent
    // off.
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX"))
        digits = "0123456789abcdefABCDEF_";
      else if (accept("oO"))
        digits = "01234567_";
      else if (accept("bB"))
        digits = "01_";
    }
    accept_run(digits);
    if (accept(".")) accept_run(digits);
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      accept_run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      accept_run("0123456789_");
    }
    // A letter or digit straight after the number spoils it. It is consumed first so that the
    // message shows it, as in "3k".
    if (pos_ < in_.size() && IsAlnum(static_cast<unsigned char>(in_[pos_]))) {
      ++pos_;
      return Error(fmt::format("bad number syntax: \"{}\"", in_.substr(start, pos_ - start)));
    }
    Emit(Tok::Number, start, std::string(in_.substr(start, pos_ - start)));
  }

  void LexQuote(size_t start) {
    for (;;) {
      if (pos_ >= in_.size()) return Error("unterminated quoted string");
      char c = in_[pos_++];
      // Skips the character after a backslash, so an escaped quote does not end the string.
      // Escapes are left as written here; the parser calls Unquote on the token later.
      if (c == '\\') {
        if (pos_ >= in_.size() || in_[pos_] == '\n') return Error("unterminated quoted string");
        ++pos_;
      } else if (c == '\n') {
        return Error("unterminated quoted string");
      } else if (c == '"') {
        break;
      }
    }
    Emit(Tok::String, start, std::string(in_.substr(start, pos_ - start)));
  }

  void LexRawQuote(size_t start) {
    // A raw string has no escapes and may run over several lines, so the next backquote ends it.
    size_t x = in_.find('`', pos_);
    if (x == std::string_view::npos) return Error("unterminated raw quoted string");
    pos_ = x + 1;
    Emit(Tok::RawString, start, std::string(in_.substr(start, pos_ - start)));
  }

  void LexChar(size_t start) {
    for (;;) {
      if (pos_ >= in_.size()) return Error("unterminated character constant");
      char c = in_[pos_++];
      if (c == '\\') {
        if (pos_ >= in_.size() || in_[pos_] == '\n')
          return Error("unterminated character constant");
        ++pos_;
      } else if (c == '\n') {
        return Error("unterminated character constant");
      } else if (c == '\'') {
        break;
      }
    }
    Emit(Tok::CharConstant, start, std::string(in_.substr(start, pos_ - start)));
  }

  std::string_view in_;
  size_t pos_ = 0;
  int paren_depth_ = 0;
  bool done_ = false;
  std::vector<Token> items_;
};

class Parser {
 public:
  Parser(std::string name, std::string_view text, TemplateSet& set)
      : name_(std::move(name)), text_(text), set_(set), tokens_(Lexer(text).Run()) {}

  // On success the main tree is stored under name_, next to the definitions stored while reading.
  // Errors thrown by the parsing methods are caught here and returned as a Status.
  Status Parse() {
    auto root = NewNode(Node::List, 0);
    try {
      for (;;) {
        if (Peek().type == Tok::EOF_) break;
        if (Peek().type == Tok::LeftDelim) {
          // Looking for "define" takes two tokens or more, which a single Backup cannot undo, so
          // the index is saved and put back. Definitions are recognised here alone; inside a body,
          // "define" reaches Pipeline and is an unexpected token.
          size_t save = index_;
          Next();
          if (NextNonSpace().type == Tok::Define) {
            ParseDefinition();
            continue;
          }
          index_ = save;
        }
        NodePtr n = TextOrAction();
        // At the top level nothing is open, so an {{end}} or {{else}} that comes back here has no
        // partner.
        if (is_end_ || is_else_) Errorf(is_end_ ? "unexpected {{end}}" : "unexpected {{else}}");
        root->nodes.push_back(n);
      }
    } catch (const ParseError& e) {
      return Fail(Error::New(e.message));
    }
    // A later definition of the same name replaces an earlier one unless it is empty.
    auto it = set_.templates.find(name_);
    // The main tree is stored last. If the text parsed as "x" holds nothing but {{define
    // "x"}}...{{end}} and blanks, the root counts as empty and the defined body stays. With no
    // such definition even an empty root is stored, so the name can be found.
    if (it == set_.templates.end() || !IsEmptyTree(*root)) set_.templates[name_] = root;
    return {};
  }

 private:
  struct ParseError {
    std::string message;
  };

  // Comments produce no nodes, so a tree of blanks and comments is empty too.
  static bool IsEmptyTree(const Node& list) {
    for (const auto& n : list.nodes) {
      if (n->kind != Node::Text) return false;
      for (char c : n->text) {
        if (!IsSpaceChar(c)) return false;
      }
    }
    return true;
  }

  NodePtr NewNode(Node::Kind k, size_t pos) { return std::make_shared<Node>(k, pos); }

  // Counts newlines from the start, giving 1 for the first line. The scan is linear, but it runs
  // for error messages and not for each node.
  int LineOf(size_t pos) const {
    int line = 1;
    for (size_t i = 0; i < pos && i < text_.size(); ++i) {
      if (text_[i] == '\n') ++line;
    }
    return line;
  }

  // The line comes from the last token taken by Next, which includes tokens that were merely
  // peeked at through PeekNonSpace. Not returning lets callers end without a return value.
  [[noreturn]] void Errorf(const std::string& msg) {
    throw ParseError{fmt::format("template: {}:{}: {}", name_, LineOf(current_pos_), msg)};
  }

  // References to tokens stay valid while the cursor moves, because tokens_ is not changed after
  // construction.
  const Token& Peek() const { return tokens_[std::min(index_, tokens_.size() - 1)]; }
  const Token& Next() {
    const Token& t = tokens_[std::min(index_, tokens_.size() - 1)];
    // The index may reach one past the last token but no further, so repeated reads at the end
    // return that token again and a Backup lands on it.
    if (index_ < tokens_.size()) ++index_;
    current_pos_ = t.pos;
    // current_pos_ is set before this check so that a lexing error is reported at the place where
    // the lexer stopped.
    if (t.type == Tok::Error) Errorf(t.val);
    return t;
  }
  void Backup() { --index_; }
  const Token& NextNonSpace() {
    for (;;) {
      const Token& t = Next();
      if (t.type != Tok::Space) return t;
    }
  }
  // Skipped blanks stay skipped, since Backup returns just the token that was found. After this
  // call Peek sees that token directly, which Control depends on after an {{else}}; code that
  // still needs the blank must save the index beforehand.
  const Token& PeekNonSpace() {
    const Token& t = NextNonSpace();
    Backup();
    return t;
  }
  const Token& Expect(Tok type, const std::string& context) {
    const Token& t = NextNonSpace();
    if (t.type != type) Unexpected(t, context);
    return t;
  }

  static std::string TokenString(const Token& t) {
    switch (t.type) {
      case Tok::EOF_:
        return "EOF";
      case Tok::Error:
        return t.val;
      case Tok::Block:
      case Tok::Break:
      case Tok::Continue:
      case Tok::Define:
      case Tok::Else:
      case Tok::End:
      case Tok::If:
      case Tok::Range:
      case Tok::Template:
      case Tok::With:
      case Tok::Nil:
      case Tok::Dot:
        return "<" + t.val + ">";
      default:
        break;
    }
    // Long tokens are cut to ten bytes in messages.
    if (t.val.size() > 10) return "\"" + t.val.substr(0, 10) + "\"...";
    return "\"" + t.val + "\"";
  }
  [[noreturn]] void Unexpected(const Token& t, const std::string& context) {
    if (t.type == Tok::Error) Errorf(t.val);
    Errorf(fmt::format("unexpected {} in {}", TokenString(t), context));
  }

  void ParseDefinition() {
    const Token& name_tok = NextNonSpace();
    if (name_tok.type != Tok::String && name_tok.type != Tok::RawString)
      Unexpected(name_tok, "define clause");
    auto name = Unquote(name_tok.val);
    if (!name) Errorf("invalid syntax");
    Expect(Tok::RightDelim, "define clause");
    auto saved_vars = vars_;
    // A definition sees none of the variables around it, just "$". The outer list is put back
    // after the body.
    vars_ = {"$"};
    NodePtr list = ItemList();
    if (!is_end_) Errorf("unexpected {{else}} in define clause");
    // The {{end}} belongs to this definition and has been used up. A flag left set on return would
    // tell an enclosing reader that its own body had ended, so Control and BlockControl clear it
    // as well.
    is_end_ = false;
    vars_ = saved_vars;
    AddTemplate(*name, list);
  }

  void AddTemplate(const std::string& name, const NodePtr& list) {
    auto it = set_.templates.find(name);
    // With {{define "a"}}x{{end}} followed by {{define "a"}} {{end}}, the body "x" is kept; a
    // second body with content would replace it.
    if (it == set_.templates.end() || !IsEmptyTree(*list)) set_.templates[name] = list;
  }

  // Parses items up to {{end}} or {{else}}; is_end_/is_else_ say which one stopped it.
  NodePtr ItemList() {
    auto list = NewNode(Node::List, PeekNonSpace().pos);
    while (PeekNonSpace().type != Tok::EOF_) {
      NodePtr n = TextOrAction();
      // The node that came with the {{end}} or {{else}} is a placeholder and is dropped. The
      // caller must check which flag is set and clear it.
      if (is_end_ || is_else_) return list;
      list->nodes.push_back(n);
    }
    Errorf("unexpected EOF");
  }

  NodePtr TextOrAction() {
    // Both flags describe the latest item alone, so they are cleared before it is read.
    is_end_ = is_else_ = false;
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::Text: {
        auto n = NewNode(Node::Text, t.pos);
        n->text = t.val;
        return n;
      }
      case Tok::LeftDelim:
        return Action();
      default:
        Unexpected(t, "input");
    }
  }

  NodePtr Action() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::Block:
        return BlockControl();
      case Tok::Break:
        return LoopControl(Node::Break, "break");
      case Tok::Continue:
        return LoopControl(Node::Continue, "continue");
      case Tok::Else:
        return ElseControl();
      case Tok::End: {
        Expect(Tok::RightDelim, "end");
        is_end_ = true;
        // This node exists so that there is something to return; is_end_ carries the meaning.
        return NewNode(Node::Text, t.pos);
      }
      case Tok::If:
        return Control(Node::If, "if");
      case Tok::Range:
        return Control(Node::Range, "range");
      case Tok::Template:
        return TemplateControl();
      case Tok::With:
        return Control(Node::With, "with");
      default:
        break;
    }
    // The token was read just to choose a case. An ordinary action needs it back, as it is the
    // first token of the pipeline.
    Backup();
    size_t pos = PeekNonSpace().pos;
    auto n = NewNode(Node::Action, pos);
    n->pipe = Pipeline("command", Tok::RightDelim);
    return n;
  }

  NodePtr LoopControl(Node::Kind kind, const char* name) {
    // Saved now because Expect moves current_pos_ on to the closing delimiter.
    size_t pos = current_pos_;
    // Doubled braces are fmt's escape for literal ones, so for "break" the context reads
    // "{{break}}".
    Expect(Tok::RightDelim, fmt::format("{{{{{}}}}}", name));
    if (range_depth_ == 0) Errorf(fmt::format("{{{{{}}}}} outside {{{{range}}}}", name));
    return NewNode(kind, pos);
  }

  NodePtr ElseControl() {
    const Token& peek = PeekNonSpace();
    // For "else if" and "else with" the keyword is left unread, for Control to take. If it does
    // not match the open block, as with "else if" inside a range, Control reads a normal body and
    // TextOrAction rejects the keyword.
    if (peek.type != Tok::If && peek.type != Tok::With) Expect(Tok::RightDelim, "else");
    is_else_ = true;
    return NewNode(Node::Text, peek.pos);
  }

  NodePtr Control(Node::Kind kind, const char* context) {
    // Taken before the pipeline, so variables declared there are visible in the body and in the
    // else part. Cutting the list back to this length at the end removes them along with those
    // declared in the bodies.
    size_t saved_vars = vars_.size();
    auto n = NewNode(kind, current_pos_);
    n->pipe = Pipeline(context, Tok::RightDelim);
    n->pos = n->pipe->pos;
    if (kind == Node::Range) ++range_depth_;
    n->list = ItemList();
    // Lowered before the else part is read: {{break}} there is not inside this range and needs an
    // outer one.
    if (kind == Node::Range) --range_depth_;
    if (is_else_) {
      is_else_ = false;
      const Token& peek = Peek();
      // "{{if a}}x{{else if b}}y{{end}}" becomes an else list holding one nested If node. The
      // nested Control reads the single {{end}}, which thereby closes both, so no other one is
      // expected here.
      if (kind == Node::If && peek.type == Tok::If) {
        Next();
        auto else_list = NewNode(Node::List, peek.pos);
        else_list->nodes.push_back(Control(Node::If, "if"));
        n->else_list = else_list;
        is_end_ = false;
      } else if (kind == Node::With && peek.type == Tok::With) {
        Next();
        auto else_list = NewNode(Node::List, peek.pos);
        else_list->nodes.push_back(Control(Node::With, "with"));
        n->else_list = else_list;
        is_end_ = false;
      } else {
        n->else_list = ItemList();
        // A body after {{else}} may stop at {{end}} alone; a second {{else}} is an error.
        if (!is_end_) Errorf("expected end; found {{else}}");
        is_end_ = false;
      }
    } else {
      is_end_ = false;
    }
    vars_.resize(saved_vars);
    return n;
  }

  std::string TemplateName(const Token& t, const std::string& context) {
    if (t.type != Tok::String && t.type != Tok::RawString) Unexpected(t, context);
    auto s = Unquote(t.val);
    if (!s) Errorf("invalid syntax");
    return *s;
  }

  NodePtr TemplateControl() {
    const Token& name = NextNonSpace();
    auto n = NewNode(Node::Template, name.pos);
    // text is the unquoted name and source the spelling from the template, which ToString prints.
    n->text = TemplateName(name, "template clause");
    n->source = name.val;
    // pipe is left unset when no argument follows the name, and ToString tests for that.
    if (NextNonSpace().type != Tok::RightDelim) {
      Backup();
      n->pipe = Pipeline("template clause", Tok::RightDelim);
    }
    return n;
  }

  // Acts as a definition and a call in one: the body is stored under the name and a Template node
  // takes its place. The argument is parsed while the outer variables are still visible, the body
  // with "$" alone.
  NodePtr BlockControl() {
    auto n = NewNode(Node::Template, current_pos_);
    n->text = TemplateName(NextNonSpace(), "block clause");
    n->pipe = Pipeline("block clause", Tok::RightDelim);
    auto saved_vars = vars_;
    vars_ = {"$"};
    NodePtr list = ItemList();
    if (!is_end_) Errorf("unexpected {{else}} in block clause");
    is_end_ = false;
    vars_ = saved_vars;
    AddTemplate(n->text, list);
    return n;
  }

  // Reads optional declarations and then commands up to `end`, which is the closing delimiter or,
  // for a parenthesized pipeline, the right paren. The token `end` is consumed.
  NodePtr Pipeline(const std::string& context, Tok end) {
    auto pipe = NewNode(Node::Pipe, PeekNonSpace().pos);
  decls:
    if (PeekNonSpace().type == Tok::Variable) {
      const Token& v = NextNonSpace();
      // Remembers the spot right after the variable, since PeekNonSpace below moves past blanks
      // that may turn out to matter.
      size_t after_var = index_;
      const Token& token_after = Peek();
      const Token& next = PeekNonSpace();
      if (next.type == Tok::Assign || next.type == Tok::Declare) {
        pipe->is_assign = next.type == Tok::Assign;
        NextNonSpace();
        auto var = NewNode(Node::Variable, v.pos);
        var->idents = {v.val};
        if (pipe->is_assign) {
          // Plain assignment needs a variable that is already visible; UseVar is called for its
          // error and its node is not used.
          UseVar(v.pos, v.val);
        } else {
          vars_.push_back(v.val);
        }
        pipe->decl.push_back(var);
      } else if (next.type == Tok::Char && next.val == ",") {
        NextNonSpace();
        auto var = NewNode(Node::Variable, v.pos);
        var->idents = {v.val};
        pipe->decl.push_back(var);
        vars_.push_back(v.val);
        // For "$i, $e := .Items" the first round stores $i and jumps back, and the second meets
        // ":=" and stores $e. A comma after the second name finds two declarations and fails, as
        // does a comma outside a range.
        if (context == "range" && pipe->decl.size() < 2) {
          Tok t = PeekNonSpace().type;
          if (t == Tok::Variable || t == Tok::RightDelim || t == Tok::RightParen) goto decls;
          Errorf("range can only initialize variables");
        }
        Errorf(fmt::format("too many declarations in {}", context));
      } else {
        (void)token_after;
        // No declaration after all: goes back to the variable itself so that Command reads it as
        // an operand, with the blank after it still there to separate arguments.
        index_ = after_var - 1;
      }
    }
    for (;;) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        if (pipe->nodes.empty()) Errorf(fmt::format("missing value for {}", context));
        // Stages after the first receive a value and so must be callable. "{{1 | 2}}" fails at
        // stage 2, while a field, variable or function name passes. nodes[0] exists because
        // Command rejects an empty command.
        for (size_t i = 1; i < pipe->nodes.size(); ++i) {
          switch (pipe->nodes[i]->nodes[0]->kind) {
            case Node::Bool:
            case Node::Dot:
            case Node::Nil:
            case Node::Number:
            case Node::String:
              Errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
            default:
              break;
          }
        }
        return pipe;
      }
      switch (t.type) {
        case Tok::Bool:
        case Tok::CharConstant:
        case Tok::Dot:
        case Tok::Field:
        case Tok::Identifier:
        case Tok::Number:
        case Tok::Nil:
        case Tok::RawString:
        case Tok::String:
        case Tok::Variable:
        case Tok::LeftParen:
          Backup();
          pipe->nodes.push_back(Command());
          break;
        default:
          Unexpected(t, context);
      }
    }
  }

  NodePtr Command() {
    auto cmd = NewNode(Node::Command, PeekNonSpace().pos);
    for (;;) {
      PeekNonSpace();
      if (NodePtr operand = Operand()) cmd->nodes.push_back(operand);
      const Token& t = Next();
      // Operands have to be separated by blanks: print "a" "b" has two arguments, but without the
      // blank between the strings the second one is unexpected.
      if (t.type == Tok::Space) continue;
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
        // The closing token is left for Pipeline to match with its own end, whereas a pipe is
        // consumed and leads to the next command.
        Backup();
      } else if (t.type != Tok::Pipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd->nodes.empty()) Errorf("empty command");
    return cmd;
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    // Uses Peek, not PeekNonSpace, because a blank makes the difference: ".a.b" is one operand
    // with two names, ".a .b" is two operands.
    if (Peek().type == Tok::Field) {
      size_t chain_pos = Peek().pos;
      std::vector<std::string> fields;
      while (Peek().type == Tok::Field) fields.push_back(Next().val.substr(1));
      switch (node->kind) {
        case Node::Field:
        case Node::Variable: {
          auto n = NewNode(node->kind, chain_pos);
          n->idents = node->idents;
          n->idents.insert(n->idents.end(), fields.begin(), fields.end());
          return n;
        }
        case Node::Bool:
        case Node::String:
        case Node::Number:
        case Node::Nil:
        case Node::Dot:
          Errorf(fmt::format("unexpected . after term \"{}\"", node->ToString()));
        default: {
          // A field of a computed value, such as "(index .Items 0).name", keeps the inner node as
          // operand and the names beside it.
          auto chain = NewNode(Node::Chain, chain_pos);
          chain->operand = node;
          chain->idents = fields;
          return chain;
        }
      }
    }
    return node;
  }

  NodePtr UseVar(size_t pos, const std::string& name) {
    auto v = NewNode(Node::Variable, pos);
    size_t dot = name.find('.');
    v->idents.push_back(name.substr(0, dot));
    // vars_ has "$" as its first entry throughout, so the root variable is found in any scope.
    for (const auto& known : vars_) {
      if (known == v->idents[0]) return v;
    }
    Errorf(fmt::format("undefined variable \"{}\"", v->idents[0]));
  }

  NodePtr Term() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::Identifier: {
        // Function names are checked while parsing, so a misspelt one fails even in a branch that
        // would not run.
        if (!IsBuiltinFunction(t.val)) Errorf(fmt::format("function \"{}\" not defined", t.val));
        auto n = NewNode(Node::Identifier, t.pos);
        n->text = t.val;
        return n;
      }
      case Tok::Dot:
        return NewNode(Node::Dot, t.pos);
      case Tok::Nil:
        return NewNode(Node::Nil, t.pos);
      case Tok::Variable:
        return UseVar(t.pos, t.val);
      case Tok::Field: {
        auto n = NewNode(Node::Field, t.pos);
        n->idents = {t.val.substr(1)};
        return n;
      }
      case Tok::Bool: {
        auto n = NewNode(Node::Bool, t.pos);
        n->bool_value = t.val == "true";
        return n;
      }
      case Tok::CharConstant:
      case Tok::Number:
        return NewNumber(t);
      case Tok::LeftParen: {
        NodePtr p = Pipeline("parenthesized pipeline", Tok::RightParen);
        return p;
      }
      case Tok::String:
      case Tok::RawString: {
        auto s = Unquote(t.val);
        if (!s) Errorf("invalid syntax");
        auto n = NewNode(Node::String, t.pos);
        n->text = *s;
        n->source = t.val;
        return n;
      }
      default:
        // Not an operand, and no error yet: the token goes back and Command decides whether it may
        // stand there.
        Backup();
        return nullptr;
    }
  }

  NodePtr NewNumber(const Token& t) {
    auto n = NewNode(Node::Number, t.pos);
    n->source = t.val;
    if (t.type == Tok::CharConstant) {
      // The code point goes into the integer value alone; 'a' gives 97.
      uint32_t r = 0;
      if (!Unquote(t.val, &r)) Errorf(fmt::format("malformed character constant: {}", t.val));
      n->is_int = true;
      n->int_value = r;
      return n;
    }
    std::string text;
    for (char c : t.val) {
      if (c != '_') text += c;
    }
    // The sign is split off and applied by hand later, because std::from_chars does not accept a
    // plus and the base prefix has to be at the front.
    bool neg = !text.empty() && text[0] == '-';
    std::string body =
        (!text.empty() && (text[0] == '-' || text[0] == '+')) ? text.substr(1) : text;
    int base = 10;
    std::string digits = body;
    // A leading zero without a letter means octal, so "017" is 15. A lone "0" is too short for
    // this and stays decimal, and "0.5" or "0e1" are left for the float branch.
    if (body.size() > 1 && body[0] == '0') {
      char p = body[1];
      if (p == 'x' || p == 'X')
        base = 16, digits = body.substr(2);
      else if (p == 'o' || p == 'O')
        base = 8, digits = body.substr(2);
      else if (p == 'b' || p == 'B')
        base = 2, digits = body.substr(2);
      else if (body.find_first_of(".eE") == std::string::npos)
        base = 8, digits = body.substr(1);
    }
    // Limited to base 10 because 'e' is a digit in hexadecimal: "0x1e" is the integer 30.
    bool looks_float = base == 10 && body.find_first_of(".eE") != std::string::npos;
    // Go reads "08" as the float 8 when it fails as an octal integer, then rejects it.
    if (!looks_float && base == 8 && !body.starts_with("0o") && !body.starts_with("0O")) {
      double f = 0;
      auto r = std::from_chars(body.data(), body.data() + body.size(), f);
      if (r.ec == std::errc() && r.ptr == body.data() + body.size() &&
          digits.find_first_not_of("01234567") != std::string::npos) {
        Errorf(fmt::format("integer overflow: \"{}\"", t.val));
      }
    }
    if (!looks_float && !digits.empty()) {
      uint64_t u = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
      if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
        // A negative number may be one larger in size than a positive one, so -9223372036854775808
        // fits while the same digits without the sign overflow.
        if ((!neg && u <= static_cast<uint64_t>(INT64_MAX)) ||
            (neg && u <= static_cast<uint64_t>(INT64_MAX) + 1)) {
          n->is_int = true;
          // Negates as unsigned, where wrapping is defined: for 5 the result is 2^64 - 5, which
          // converts to -5. The smallest int64_t works too, without overflowing a signed value.
          n->int_value = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
          // An integer carries its float form as well, so 3 can be used as either kind.
          n->is_float = true;
          n->float_value = static_cast<double>(n->int_value);
          return n;
        }
        Errorf(fmt::format("integer overflow: \"{}\"", t.val));
      }
    }
    if (looks_float) {
      double f = 0;
      auto r = std::from_chars(body.data(), body.data() + body.size(), f);
      // The whole body must be consumed, or trailing characters would be dropped without notice.
      if (r.ec == std::errc() && r.ptr == body.data() + body.size()) {
        n->is_float = true;
        n->float_value = neg ? -f : f;
        return n;
      }
    }
    Errorf(fmt::format("illegal number syntax: \"{}\"", t.val));
  }

  std::string name_;
  std::string_view text_;
  TemplateSet& set_;
  std::vector<Token> tokens_;
  size_t index_ = 0;
  size_t current_pos_ = 0;
  // Holds the visible names in order of declaration. Scopes are ended by cutting the list, so new
  // names must go at the back.
  std::vector<std::string> vars_{"$"};
  int range_depth_ = 0;
  bool is_end_ = false;
  bool is_else_ = false;
};

}  // namespace

// Rebuilds template source from the tree, also for messages such as the one in Operand. Blanks are
// normalised, and kinds without a case, such as List or If, give an empty string.
std::string Node::ToString() const {
  auto join_fields = [](const std::vector<std::string>& ids, size_t from) {
    std::string out;
    for (size_t i = from; i < ids.size(); ++i) out += "." + ids[i];
    return out;
  };
  switch (kind) {
    case Field:
      return join_fields(idents, 0);
    case Variable:
      // The first name already contains its "$", so only the later ones get a dot.
      return idents.empty() ? "" : idents[0] + join_fields(idents, 1);
    case Identifier:
      return text;
    case Dot:
      return ".";
    case Nil:
      return "nil";
    case Bool:
      return bool_value ? "true" : "false";
    case Number:
    case String:
      return source;
    case Chain: {
      // A Pipe node does not print parentheses itself, since the same kind is the whole content of
      // an action; parents that hold it as an operand add them.
      std::string s = operand->kind == Pipe ? "(" + operand->ToString() + ")" : operand->ToString();
      return s + join_fields(idents, 0);
    }
    case Command: {
      std::string out;
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ' ';
        out += nodes[i]->kind == Pipe ? "(" + nodes[i]->ToString() + ")" : nodes[i]->ToString();
      }
      return out;
    }
    case Pipe: {
      std::string out;
      for (size_t i = 0; i < decl.size(); ++i) {
        if (i) out += ", ";
        out += decl[i]->ToString();
      }
      if (!decl.empty()) out += is_assign ? " = " : " := ";
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += " | ";
        out += nodes[i]->ToString();
      }
      return out;
    }
    case Action:
      return "{{" + pipe->ToString() + "}}";
    case Template:
      return "{{template " + source + (pipe ? " " + pipe->ToString() : "") + "}}";
    case Text:
      return text;
    default:
      return "";
  }
}

// Term refuses names that are not in this set, so a new function has to be listed here before a
// template can call it.
bool IsBuiltinFunction(std::string_view name) {
  static const std::set<std::string_view> names = {
      "and",    "or",      "not", "len",      "index", "slice",        "print",
      "printf", "println", "eq",  "ne",       "lt",    "le",           "gt",
      "ge",     "html",    "js",  "urlquery", "call",  "base64decode", "exists",
  };
  return names.contains(name);
}

Result<std::shared_ptr<TemplateSet>> ParseTemplate(std::string_view name, std::string_view text) {
  auto set = std::make_shared<TemplateSet>();
  set->text = std::string(text);
  set->parse_name = std::string(name);
  // The parser keeps a view of the text, so it is given the copy owned by the set, which must be
  // filled in first. On failure the set is dropped, and no partly filled one reaches the caller.
  Parser p(std::string(name), set->text, *set);
  KUBE_TRY_STATUS(p.Parse());
  return set;
}

}  // namespace kube::gotemplate

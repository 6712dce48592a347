#pragma once
// Go's string quoting both ways. %q / strconv.Quote quotes names in error texts that users compare
// with kubectl's ("unknown command \"gte\" for \"tavorctl\""); strconv.Unquote and UnquoteChar
// read the string literals of Go templates and JSONPath expressions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kube {

// Go's strconv.Quote / "%q": double quotes, backslash escapes for quotes, backslashes and control
// characters, \xNN for bytes that are not UTF-8; printable UTF-8 stays as it is. With '\'' as
// `quote`, the single-quoted form of a rune ("%q" of an integer): ' is escaped, " is not.
std::string Quote(std::string_view text, char quote = '"');

// Quote's escapes for the control characters alone (C0 except tab, DEL, C1), without quotes:
// text from a server shown on a terminal cannot move the cursor or change colours, and reads as
// it was sent otherwise.
std::string EscapeControls(std::string_view text);

// One character of a quoted literal, as Go's strconv.UnquoteChar reads it: a plain character, a
// UTF-8 sequence, or a backslash escape (\n, \x41, \u00e9, \101, \" when `quote` is '"', ...).
struct UnquotedChar {
  uint32_t value = 0;
  // True when `value` is a code point to write as UTF-8; false for a single byte (\xff, \377).
  bool multibyte = false;
};
// Reads one character from the front of `s` and removes it; nullopt on a syntax error (also when
// the character is an unescaped `quote`).
std::optional<UnquotedChar> UnquoteChar(std::string_view& s, char quote);

// Appends the bytes of `c` to `out`.
void AppendUnquoted(std::string& out, const UnquotedChar& c);

// Go's strconv.Unquote for "...", `...` and '.' literals; nullopt when the text is not one.
// For a '.' literal, `rune_value` receives the character's value.
std::optional<std::string> Unquote(std::string_view s, uint32_t* rune_value = nullptr);

}  // namespace kube

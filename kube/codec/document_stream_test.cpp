#include "kube/codec/document_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kube::codec {
namespace {

using nlohmann::json;

// A stream that hands out `text` at most `piece` bytes at a time, then `tail` forever (when
// there is one), counting what it handed out.
struct Source {
  std::string text;
  size_t piece = 1;
  std::optional<char> tail;
  size_t given = 0;

  ChunkReader Reader() {
    return [this](char* buffer, size_t size) -> Result<size_t> {
      size_t n = std::min(size, piece);
      if (given >= text.size()) {
        if (!tail) return size_t{0};
        std::memset(buffer, *tail, size);
        given += size;
        return size;
      }
      n = std::min(n, text.size() - given);
      std::memcpy(buffer, text.data() + given, n);
      given += n;
      return n;
    };
  }
};

// Reads every document, and the error that ended the stream ("" when it ended cleanly).
std::pair<std::vector<json>, std::string> ReadAll(DocumentStream& stream) {
  std::vector<json> docs;
  for (;;) {
    auto next = stream.Next();
    if (!next) return {docs, next.error().Message()};
    if (!*next) return {docs, ""};
    docs.push_back(std::move(**next));
  }
}

// Whatever the pieces the bytes arrive in, a stream reads as the same text held whole: the
// choice between JSON and YAML, separators split across pieces, the read again as YAML, and
// errors after the documents before them.
TEST(DocumentStream, ReadsPiecesAsTheWholeText) {
  const std::string texts[] = {
      "---\n# c\n---\na: 1\n--- # c\nnull\n---\n\n---\nb: 2\n---\n",
      "a: 1\nb: [x, y]\n---\nc: |\n  line\n  ---\n",
      "  {\"a\": 1.0}\n{\"b\": [1]} null {\"c\": \"}\"}",
      "{a: 1, b: [x]}\n",
      "{\"a\": 1} x: 2\n",
      "{\"a\": 1}\n---\n{\"b\": 2}\n",
      "{\"a\":1} {\"b\":2} {bad",
      "a: 1\n---\nb: 2\n--- x\nc: 3\n",
      "a: 1\n---\nc: [\n",
      "last: line",
      "",
  };
  for (const auto& text : texts) {
    DocumentStream whole{std::string(text)};
    auto want = ReadAll(whole);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
      Source source{text, piece};
      DocumentStream stream(source.Reader(), DocumentStream::kNoLimit);
      EXPECT_EQ(ReadAll(stream), want) << text << " in pieces of " << piece;
    }
  }
  // A bad separator ends the stream where it stands, the document before it unread, as
  // kubectl's reader does.
  DocumentStream broken{std::string("a: 1\n---\nb: 2\n--- x\nc: 3\n")};
  EXPECT_EQ(ReadAll(broken), std::make_pair(std::vector<json>{{{"a", 1}}},
                                            std::string("invalid Yaml document separator: x")));
}

// A document longer than the limit is refused once the limit is passed, without reading the
// rest of an endless stream; the documents before it are read, and a stream of any length is
// read when each of its documents fits.
TEST(DocumentStream, RefusesADocumentOverTheLimit) {
  constexpr size_t kLimit = 1024 * 1024;
  const std::string refused =
      "a document is larger than 1 MiB, the limit for one manifest document";
  struct Case {
    std::string head;
    std::optional<char> tail;
    size_t docs;
  } cases[] = {
      {"", '\0', 0},                         // /dev/zero
      {"a: 1\n---\n", 'x', 1},               // one endless line after a document
      {"a: 1\n---\nb: |\n", '\n', 1},        // endless blank lines
      {"{\"a\": 1} {\"b\": \"", 'x', 1},     // an endless JSON string
      {"{\"a\": 1} {\"b\": 2}   ", ' ', 2},  // endless blanks between JSON values
  };
  for (const auto& c : cases) {
    Source source{c.head, 4096, c.tail};
    DocumentStream stream(source.Reader(), kLimit);
    auto [docs, error] = ReadAll(stream);
    EXPECT_EQ(docs.size(), c.docs) << c.head;
    EXPECT_EQ(error, refused) << c.head;
    EXPECT_LT(source.given, 4 * kLimit) << c.head;
  }

  std::string doc = "data: \"" + std::string(kLimit / 2, 'x') + "\"\n";
  std::string many;
  for (int i = 0; i < 6; ++i) many += doc + "---\n";
  Source source{many, 65536};
  DocumentStream stream(source.Reader(), kLimit);
  auto [docs, error] = ReadAll(stream);
  EXPECT_EQ(docs.size(), 6u);
  EXPECT_EQ(error, "");

  Source big{"data: \"" + std::string(kLimit, 'x') + "\"\n", 65536};
  DocumentStream one(big.Reader(), kLimit);
  EXPECT_EQ(ReadAll(one).second, refused);
}

}  // namespace
}  // namespace kube::codec

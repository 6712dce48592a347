#include "kube/logs/consume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kube::logs {
namespace {

// However the log is cut into pieces, the writes are those of ConsumeLines over the whole log:
// one per line, a last line without a line feed included.
TEST(LineAssembler, WritesTheLinesOfTheWholeLogWhateverThePieces) {
  const std::string logs[] = {"", "one\n", "one\ntwo\nthree", "\n\nlong line without end",
                              "a\nbb\nccc\ndddd\n"};
  for (const std::string& log : logs) {
    std::vector<std::string> want;
    ASSERT_TRUE(ConsumeLines(log, [&](std::string_view line) -> Status {
      want.emplace_back(line);
      return {};
    }));
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, log.size() + 1}) {
      std::vector<std::string> got;
      LineAssembler lines([&](std::string_view line) -> Status {
        got.emplace_back(line);
        return {};
      });
      for (size_t at = 0; at < log.size(); at += piece) {
        ASSERT_TRUE(lines.Write(std::string_view(log).substr(at, piece)));
      }
      ASSERT_TRUE(lines.Close());
      EXPECT_EQ(got, want) << "piece " << piece << " of: " << log;
    }
  }
}

TEST(LineAssembler, StopsAtTheFirstWriteError) {
  int writes = 0;
  LineAssembler lines([&](std::string_view) -> Status {
    ++writes;
    return Fail(Error::New("write error: the output was closed"));
  });
  auto status = lines.Write("one\ntwo\n");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "write error: the output was closed");
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace kube::logs

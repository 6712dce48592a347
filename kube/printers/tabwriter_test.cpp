/*
 * Checks the alignment rules by comparing exact output, first for text written in one go and then
 * for widths carried from one flush to the next.
 */
#include "kube/printers/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kube::printers {
namespace {

std::string Render(const std::string& text) {
  std::ostringstream out;
  {
    // The inner scope destroys the writer, and so flushes it, before the stream is read.
    TabWriter w(out);
    w << text;
  }
  return out.str();
}

// In the character case "héllo" is 6 bytes but 5 characters, so its column is 5 + 3 = 8 wide.
TEST(TabWriter, AlignsLikeKubectl) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"padding and trailing cell unpadded", "NAME\tREADY\tSTATUS\nweb-1\t1/1\tRunning\n",
       "NAME    READY   STATUS\n"
       "web-1   1/1     Running\n"},
      {"minimum width six", "A\tB\nx\ty\n", "A     B\nx     y\n"},
      {"empty cells still padded", "\ta\t\n\tbb\tx\n", "      a     \n      bb    x\n"},
      {"line without tabs ends the block", "aaaaaaaa\tb\nplain\nc\td\n",
       "aaaaaaaa   b\nplain\nc          d\n"},
      {"characters, not bytes", "h\xc3\xa9llo\tx\nab\ty\n", "h\xc3\xa9llo   x\nab      y\n"},
      {"text after the last newline", "a\tb\nc", "a     b\nc"},
      {"column blocks end where a row has fewer cells", "a\tb\tc\nlonger\td\ne\tf\tg\n",
       "a        b     c\nlonger   d\ne        f     g\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.in), c.want) << c.name;
}

TEST(TabWriter, RemembersWidthsAcrossFlushes) {
  std::ostringstream out;
  TabWriter w(out);
  w << "NAME\tAGE\nvery-long-name\t1d\n";
  w.Flush();
  w << "x\t2d\n";
  w.Flush();
  EXPECT_EQ(out.str(), "NAME             AGE\nvery-long-name   1d\nx                2d\n");
  // The remembered width was 14 + 3 = 17, from "very-long-name". Once it is cleared, "y" falls
  // back to the minimum of 6.
  w.SetRememberedWidths({});
  w << "y\t3d\n";
  w.Flush();
  EXPECT_EQ(out.str().substr(out.str().rfind("y")), "y     3d\n");
  EXPECT_EQ(w.Written(), out.str().size());
}

}  // namespace
}  // namespace kube::printers

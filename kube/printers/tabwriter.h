#pragma once
// Column alignment for tables, byte-compatible with the tab writer kubectl prints through.
//
// Text is written with cells separated by '\t' and lines ended by '\n'. A column block is a
// run of consecutive lines that all have a cell in that column; each cell of the block is
// padded to the block's widest cell plus the padding, and never below the minimum width. The
// last cell of a line is not tab-terminated, belongs to no column and is never padded. A line
// without tabs ends every block, so it and everything before it can be written out at once.
//
// Widths are counted in UTF-8 characters. With remembered widths on (kubectl's choice) a
// column never shrinks below the widest block seen since the widths were last reset, which
// keeps rows printed in several calls (chunked lists) aligned with each other.
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kube::printers {

class TabWriter : public std::ostream {
 public:
  struct Options {
    int min_width = 6;
    int tab_width = 4;
    int padding = 3;
    char pad_char = ' ';
    bool remember_widths = true;
  };

  // kubectl's settings: minimum width 6, tab width 4, padding 3, spaces, remembered widths.
  explicit TabWriter(std::ostream& out);
  TabWriter(std::ostream& out, Options options);
  ~TabWriter() override;

  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  // Formats and writes everything buffered, ending any open column blocks.
  void Flush();

  const std::vector<int>& RememberedWidths() const { return max_widths_; }
  void SetRememberedWidths(std::vector<int> widths) { max_widths_ = std::move(widths); }

  // Total bytes written to the underlying stream so far; callers use it to know whether a
  // table produced output (kubectl separates tables by a blank line only then).
  size_t Written() const { return written_; }

 private:
  struct Cell {
    size_t size = 0;  // bytes
    int width = 0;    // characters
    bool htab = false;
  };

  class Buf : public std::streambuf {
   public:
    explicit Buf(TabWriter* w) : w_(w) {}

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    TabWriter* w_;
  };

  void Write(std::string_view text);
  void Append(std::string_view text);
  void UpdateWidth();
  size_t TerminateCell(bool htab);
  void AddLine();
  void Reset();
  void FlushInternal();
  size_t Format(size_t pos, size_t line0, size_t line1);
  size_t WriteLines(size_t pos, size_t line0, size_t line1);
  void WritePadding(int text_width, int cell_width);
  void Emit(std::string_view text);

  Buf buf_;
  std::ostream& out_;
  Options options_;
  std::string text_;
  size_t pos_ = 0;
  Cell cell_;
  std::vector<std::vector<Cell>> lines_;
  std::vector<int> widths_;
  std::vector<int> max_widths_;
  size_t written_ = 0;
};

}  // namespace kube::printers

#include "kube/printers/tabwriter.h"

namespace kube::printers {

namespace {

int CharCount(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

TabWriter::TabWriter(std::ostream& out) : TabWriter(out, Options{}) {}

TabWriter::TabWriter(std::ostream& out, Options options)
    : std::ostream(nullptr), buf_(this), out_(out), options_(options) {
  rdbuf(&buf_);
  Reset();
}

TabWriter::~TabWriter() { Flush(); }

TabWriter::Buf::int_type TabWriter::Buf::overflow(int_type ch) {
  if (ch != traits_type::eof()) {
    char c = static_cast<char>(ch);
    w_->Write(std::string_view(&c, 1));
  }
  return ch;
}

std::streamsize TabWriter::Buf::xsputn(const char* s, std::streamsize n) {
  w_->Write(std::string_view(s, static_cast<size_t>(n)));
  return n;
}

int TabWriter::Buf::sync() { return 0; }

void TabWriter::Emit(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  written_ += text.size();
}

void TabWriter::Append(std::string_view text) {
  text_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += CharCount(std::string_view(text_).substr(pos_));
  pos_ = text_.size();
}

size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  lines_.back().push_back(cell_);
  cell_ = Cell{};
  return lines_.back().size();
}

void TabWriter::AddLine() { lines_.emplace_back(); }

void TabWriter::Reset() {
  text_.clear();
  pos_ = 0;
  cell_ = Cell{};
  lines_.clear();
  widths_.clear();
  AddLine();
}

void TabWriter::Write(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch != '\t' && ch != '\v' && ch != '\n' && ch != '\f') continue;
    Append(text.substr(n, i - n));
    UpdateWidth();
    n = i + 1;
    size_t ncells = TerminateCell(ch == '\t');
    if (ch == '\n' || ch == '\f') {
      AddLine();
      // A line with a single cell cannot influence the layout of later lines (the last cell
      // belongs to no column), so everything up to here can be written now.
      if (ch == '\f' || ncells == 1) FlushInternal();
    }
  }
  Append(text.substr(n));
}

void TabWriter::Flush() {
  FlushInternal();
  out_.flush();
}

void TabWriter::FlushInternal() {
  if (cell_.size > 0) TerminateCell(false);
  Format(0, 0, lines_.size());
  Reset();
}

size_t TabWriter::Format(size_t pos, size_t line0, size_t line1) {
  size_t column = widths_.size();
  for (size_t current = line0; current < line1; ++current) {
    if (column + 1 >= lines_[current].size()) continue;
    // This line has a cell in this column: it starts a block. Print the lines before it.
    pos = WriteLines(pos, line0, current);
    line0 = current;

    int width = options_.min_width;
    for (; current < line1; ++current) {
      const auto& line = lines_[current];
      if (column + 1 >= line.size()) break;
      int w = line[column].width + options_.padding;
      if (w > width) width = w;
    }

    if (options_.remember_widths) {
      if (max_widths_.size() < widths_.size()) {
        max_widths_.insert(max_widths_.end(), widths_.begin() + max_widths_.size(), widths_.end());
      }
      if (max_widths_.size() == widths_.size()) {
        max_widths_.push_back(width);
      } else if (max_widths_[widths_.size()] > width) {
        width = max_widths_[widths_.size()];
      } else if (max_widths_[widths_.size()] < width) {
        max_widths_[widths_.size()] = width;
      }
    }

    widths_.push_back(width);
    pos = Format(pos, line0, current);
    widths_.pop_back();
    line0 = current;
    // The line that ended the block has no cell in this column, so the loop may skip it.
  }
  return WriteLines(pos, line0, line1);
}

size_t TabWriter::WriteLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        Emit(std::string_view(text_).substr(pos, c.size));
        pos += c.size;
      }
      if (j < widths_.size()) WritePadding(c.width, widths_[j]);
    }
    if (i + 1 == lines_.size()) {
      // The last buffered line has no newline yet: write the text of the open cell.
      Emit(std::string_view(text_).substr(pos, cell_.size));
      pos += cell_.size;
    } else {
      Emit("\n");
    }
  }
  return pos;
}

void TabWriter::WritePadding(int text_width, int cell_width) {
  if (cell_width > text_width) Emit(std::string(cell_width - text_width, options_.pad_char));
}

}  // namespace kube::printers

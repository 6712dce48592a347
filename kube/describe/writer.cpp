/*
 * Collects description text, escapes it for the terminal and aligns its tab-separated cells into
 * columns. Text gathers in the tab writer and reaches the string stream when flushed.
 */
#include "kube/describe/writer.h"

#include "kube/printers/format.h"

namespace kube::describe {

TabbedText::TabbedText()
    : tab_(out_, printers::TabWriter::Options{.min_width = 0,
                                              .tab_width = 8,
                                              .padding = 2,
                                              .pad_char = ' ',
                                              .remember_widths = false}) {}

void TabbedText::Write(int level, std::string_view text) {
  std::string line(static_cast<size_t>(level) * 2, ' ');
  line += text;
  tab_ << printers::EscapeTerminal(line);
}

void TabbedText::WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  tab_ << printers::EscapeTerminal(line);
}

// Ends the current alignment, so text written afterwards gets column widths of its own.
void TabbedText::Flush() { tab_.Flush(); }

std::string TabbedText::String() {
  // Cells still held back for alignment would be missing from the result without this flush.
  tab_.Flush();
  return out_.str();
}

void NestedPrefixWriter::WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  inner_.Write(indent_, line);
}

}  // namespace kube::describe

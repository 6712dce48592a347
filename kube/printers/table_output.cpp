/*
 * Lets several tables share one aligned writer whose output passes through a buffer that can owe
 * one newline: StartType sets the debt, and the next byte written pays it.
 */
#include "kube/printers/table_output.h"

namespace kube::printers {

TableOutput::TableOutput(std::ostream& out, bool no_headers)
    : no_headers_(no_headers),
      separator_buf_(out),
      separator_(&separator_buf_),
      writer_(separator_) {}

bool TableOutput::StartType(const std::string& resource) {
  if (started_ && resource == last_resource_) return false;
  writer_.Flush();
  // Comes after the flush, which still pads the previous table with these widths.
  writer_.SetRememberedWidths({});
  if (started_ && !no_headers_ && writer_.Written() > 0) separator_buf_.SetReady(true);
  started_ = true;
  last_resource_ = resource;
  return true;
}

void TableOutput::SeparatorBuf::Separate() {
  if (ready_) {
    out_.put('\n');
    ready_ = false;
  }
}

TableOutput::SeparatorBuf::int_type TableOutput::SeparatorBuf::overflow(int_type ch) {
  if (ch == traits_type::eof()) return ch;
  Separate();
  out_.put(static_cast<char>(ch));
  return ch;
}

std::streamsize TableOutput::SeparatorBuf::xsputn(const char* s, std::streamsize n) {
  // A flush with nothing buffered can arrive here as zero bytes, which must not release the
  // newline.
  if (n > 0) Separate();
  out_.write(s, n);
  return n;
}

}  // namespace kube::printers

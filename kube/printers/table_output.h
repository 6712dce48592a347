#pragma once
// The output side of "get" in table form: several tables, one per resource type, through one
// aligned writer. Each new type starts a table of its own (its own header, column widths
// forgotten), and tables are separated by a blank line when headers are shown and something
// was already printed. The blank line is written only once the next table prints something,
// so an empty table leaves no gap.
#include <ostream>
#include <streambuf>
#include <string>

#include "kube/printers/tabwriter.h"

namespace kube::printers {

class TableOutput {
 public:
  TableOutput(std::ostream& out, bool no_headers);

  // Call before printing the objects of `resource` (any text naming the resource type, such as
  // "deployments.apps"). Returns true when the type differs from the previous call's: the
  // caller then makes a new printer for the type. Ends the previous table in that case.
  bool StartType(const std::string& resource);

  // Where printers write; pass it to PrintObj so rows of one table align across calls.
  TabWriter& Writer() { return writer_; }

  // Writes everything buffered.
  void Flush() { writer_.Flush(); }

  // Bytes written to the output so far (after Flush); zero means "No resources found".
  size_t Written() const { return writer_.Written(); }

 private:
  class SeparatorBuf : public std::streambuf {
   public:
    explicit SeparatorBuf(std::ostream& out) : out_(out) {}
    void SetReady(bool ready) { ready_ = ready; }

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    void Separate();
    std::ostream& out_;
    bool ready_ = false;
  };

  bool no_headers_;
  bool started_ = false;
  std::string last_resource_;
  SeparatorBuf separator_buf_;
  std::ostream separator_;
  TabWriter writer_;
};

}  // namespace kube::printers

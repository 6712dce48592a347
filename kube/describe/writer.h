#pragma once
// The text layout every description shares: lines written at indentation levels of two spaces,
// cells separated by tabs and aligned by a tab writer (minimum width 0, padding 2), terminal
// escapes in values neutralised. Flush ends the current column blocks, so a table that follows
// (events) is aligned on its own.
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "kube/printers/tabwriter.h"

namespace kube::describe {

enum Level { kLevel0 = 0, kLevel1, kLevel2, kLevel3, kLevel4 };

class PrefixWriter {
 public:
  virtual ~PrefixWriter() = default;
  // Writes `text` indented by `level` steps of two spaces.
  virtual void Write(int level, std::string_view text) = 0;
  // Writes `text` and a line feed, without indentation.
  virtual void WriteLine(std::string_view text) = 0;
  virtual void Flush() = 0;
};

// Collects a description and returns it aligned.
class TabbedText : public PrefixWriter {
 public:
  TabbedText();
  void Write(int level, std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void Flush() override;
  // Everything written, aligned.
  std::string String();

 private:
  std::ostringstream out_;
  printers::TabWriter tab_;
};

// Adds a fixed indentation to another writer; WriteLine is indented too.
class NestedPrefixWriter : public PrefixWriter {
 public:
  NestedPrefixWriter(PrefixWriter& inner, int indent) : inner_(inner), indent_(indent) {}
  void Write(int level, std::string_view text) override { inner_.Write(level + indent_, text); }
  void WriteLine(std::string_view text) override;
  void Flush() override { inner_.Flush(); }

 private:
  PrefixWriter& inner_;
  int indent_;
};

}  // namespace kube::describe

#pragma once
// The JSON and YAML printers (-o json, -o yaml), and the wrapper that drops
// metadata.managedFields before printing (kubectl hides it unless --show-managed-fields).
//
// Each call prints one document: a single object as itself, a list as one list document. To
// show several objects as one document, wrap them with NewDisplayList (format.h) first, as
// "get" does. The YAML printer writes "---" between the documents of successive calls.
#include <memory>

#include "kube/printers/printer.h"

namespace kube::printers {

class JSONPrinter : public Printer {
 public:
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;
  std::unique_ptr<ListWriter> WriteList(std::ostream& out) override;
};

class YAMLPrinter : public Printer {
 public:
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;
  std::unique_ptr<ListWriter> WriteList(std::ostream& out) override;

 private:
  int printed_ = 0;
};

// Removes metadata.managedFields from the object, or from each item of a list.
nlohmann::json OmitManagedFields(nlohmann::json obj);
// Drops the managed fields of `obj` (of each item of a list) in place.
void OmitManagedFieldsInPlace(nlohmann::json& obj);

class OmitManagedFieldsPrinter : public Printer {
 public:
  explicit OmitManagedFieldsPrinter(std::unique_ptr<Printer> delegate)
      : delegate_(std::move(delegate)) {}
  Status PrintObj(const nlohmann::json& obj, std::ostream& out) override;
  Status PrintTaken(nlohmann::json&& obj, std::ostream& out) override;
  std::unique_ptr<ListWriter> WriteList(std::ostream& out) override;
  std::optional<codec::Projection> ListItemFields() const override {
    return delegate_->ListItemFields();
  }

 private:
  std::unique_ptr<Printer> delegate_;
};

}  // namespace kube::printers

#pragma once
// Resource quantities ("250m", "128Mi", "2", "1e3") as far as descriptions need them: parse,
// add, compare, and print in the canonical form the API server and kubectl use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kube::describe {

class Quantity {
 public:
  enum class Format { kDecimalSI, kBinarySI, kDecimalExponent };

  Quantity() = default;
  static std::optional<Quantity> Parse(std::string_view text);

  // Whole units rounded up, and thousandths rounded up (CPU is read in milli-units).
  int64_t Value() const;
  int64_t MilliValue() const { return milli_; }
  bool IsZero() const { return milli_ == 0; }
  // Adds `other`, keeping this quantity's format (the first one of a sum decides it).
  void Add(const Quantity& other);
  int Cmp(const Quantity& other) const;
  std::string String() const;

 private:
  int64_t milli_ = 0;
  Format format_ = Format::kDecimalSI;
  bool set_ = false;
};

}  // namespace kube::describe

#pragma once
// Flag values: typed storage behind a flag, parsed from text and printed back as text the way
// Go's flag packages do, so that defaults, error texts and help output match what kubectl
// users see. Values bind to caller-owned variables; the flag set never owns user state.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/duration.h"
#include "kube/util/error.h"

namespace cli {

class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  // Sets the value from command-line text. The error text is the bare parse failure
  // ("strconv.ParseInt: parsing \"x\": invalid syntax"); the flag set adds the flag's name.
  virtual kube::Status Set(std::string_view text) = 0;
  // The type word: "bool", "string", "int", "int64", "float32", "duration", "stringSlice",
  // "stringArray", "stringToString", or a custom word.
  virtual std::string Type() const = 0;
};

// Go's strconv parsers with their error texts.
kube::Result<bool> ParseBool(std::string_view text);
// Base prefixes 0x, 0o, 0b and a leading 0 (octal) are honoured, as strconv.ParseInt(s, 0, bits).
kube::Result<int64_t> ParseInt(std::string_view text, int bits);
kube::Result<float> ParseFloat32(std::string_view text);
// Go's %v of a float32 ("50", "0.5", "1e+06").
std::string FormatFloat32(float value);
// pflag's CSV reading of one string-slice argument: `a,"b,c",d` is three items.
kube::Result<std::vector<std::string>> ReadCSV(std::string_view text);

std::unique_ptr<Value> NewBoolValue(bool* p);
std::unique_ptr<Value> NewStringValue(std::string* p);
std::unique_ptr<Value> NewIntValue(int* p);
std::unique_ptr<Value> NewInt64Value(int64_t* p);
std::unique_ptr<Value> NewFloat32Value(float* p);
std::unique_ptr<Value> NewDurationValue(kube::Duration* p);
// The first Set replaces the default; later Sets append. Each Set reads a CSV list.
std::unique_ptr<Value> NewStringSliceValue(std::vector<std::string>* p);
// Like a slice, but each Set adds exactly one item (commas are not split).
std::unique_ptr<Value> NewStringArrayValue(std::vector<std::string>* p);
// "k=v,k2=v2"; the first Set replaces the default, later Sets add keys.
std::unique_ptr<Value> NewStringToStringValue(std::map<std::string, std::string>* p);

// A value of a custom kind made from two functions (the logging flags use it).
std::unique_ptr<Value> NewFuncValue(std::string type,
                                    std::function<kube::Status(std::string_view)> set,
                                    std::function<std::string()> get);

// Whether a value is of a list kind, whose flag may be given more than once in completion.
bool IsListValue(const Value& v);

}  // namespace cli

/*
 * Builds plain and wrapped errors and searches a cause chain for one particular detail object.
 */
#include "kube/util/error.h"

namespace kube {

Error Error::New(std::string message) { return Make<MessageError>(std::move(message)); }

Error Error::Wrap(std::string context) const {
  std::string text = context.empty() ? Message() : context + ": " + Message();
  // The copied handle shares its detail, so As and Is still reach the wrapped error.
  return Make<MessageError>(std::move(text), *this);
}

bool Error::Is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->detail_ == sentinel.detail_) return true;
  }
  return false;
}

}  // namespace kube

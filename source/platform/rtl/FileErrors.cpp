#include "platform/rtl/FileErrors.h"

#include <string>

namespace Korvane::Platform {

void NameFileIn(Exception& AError, std::string_view AFileName) {
  const std::string& message = AError.Message();
  if (AFileName.empty() || message.find(AFileName) != std::string::npos) return;
  AError.SetMessage(message + " (file \"" + std::string(AFileName) + "\")");
}

void RaiseFrom(const std::exception_ptr& AError, std::string_view AFileName) {
  // Only the system's own refusals: what it converts (out of memory, say)
  // leaves as it came.
  try {
    std::rethrow_exception(AError);
  } catch (Exception& E) {
    NameFileIn(E, AFileName);
    throw;
  } catch (...) {
    RaiseFrom(AError);
  }
}

}  // namespace Korvane::Platform

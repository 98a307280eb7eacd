/*
 * Raises the layer's standard failures and rethrows stored exceptions so that whatever leaves
 * RaiseFrom is an Exception or a class derived from it.
 */
#include "platform/rtl/Exceptions.h"

#include <string>

namespace Korvane::Platform {

void Abort() { throw EAbort("Operation aborted"); }

void Assert(bool ACondition, std::string_view AMessage, const char* AFile, int ALine) {
  if (ACondition) return;
  std::string file = AFile ? AFile : "";
  if (auto slash = file.find_last_of('/'); slash != std::string::npos) file.erase(0, slash + 1);
  throw EAssertionFailed(Format("%s (%s, line %d)", {AMessage, file, ALine}));
}

void AbstractError(std::string_view AClassName, std::string_view AMethod) {
  throw EAbstractError(Format("Abstract error: %s.%s", {AClassName, AMethod}));
}

void RaiseFrom(const std::exception_ptr& AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const Exception&) {
    // A bare throw keeps the dynamic type, say EReadError; throwing the caught reference would
    // slice it to a plain Exception.
    throw;
  } catch (const std::exception& E) {
    throw Exception(E.what());
  } catch (...) {
    throw Exception("unknown exception");
  }
}

}  // namespace Korvane::Platform

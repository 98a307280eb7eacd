// Refusals that say which file: a reader that refuses a file names it in
// its message, in one place per reader (where the file's name is known).
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

// AError's message gains ' (file "<AFileName>")', unless AFileName is empty
// or the message names the file already. The message's own text, fixed
// wording included, stays as it is before the name; the exception keeps its
// class.
void NameFileIn(Exception& AError, std::string_view AFileName);

// Raises the exception held by AError as RaiseFrom does, with the file
// AFileName named in it (NameFileIn) when it is one of the system's own.
[[noreturn]] void RaiseFrom(const std::exception_ptr& AError, std::string_view AFileName);

// Runs ARead, the reading of the file AFileName: an exception it raises
// leaves with the file named in it (NameFileIn).
template <class F>
decltype(auto) ReadingFile(std::string_view AFileName, F&& ARead) {
  try {
    return std::forward<F>(ARead)();
  } catch (Exception& E) {
    NameFileIn(E, AFileName);
    throw;
  }
}

}  // namespace Korvane::Platform

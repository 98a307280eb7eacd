// Refusals that say which file: a reader that refuses a file names it in
// its message, in one place per reader (where the file's name is known),
// except for messages whose wording is fixed.
#pragma once

#include <exception>
#include <span>
#include <string_view>
#include <utility>

#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

// Whether AText reads as AFormat, where %s, %d and %p stand for any text.
bool MatchesFormat(std::string_view AText, std::string_view AFormat);

// AError's message gains ' (file "<AFileName>")', unless AFileName is empty,
// the message names the file already, or its wording is fixed: one of
// AFixedTexts (formats, as MatchesFormat reads them), the platform's own
// wording of an invalid cast, a list index or a duplicate key, or a zip
// archive's message (EZipException). The exception keeps its class.
void NameFileIn(Exception& AError, std::string_view AFileName, std::span<const std::string_view> AFixedTexts = {});

// Raises the exception held by AError as RaiseFrom does, with the file
// AFileName named in it (NameFileIn) when it is one of the system's own.
[[noreturn]] void RaiseFrom(const std::exception_ptr& AError, std::string_view AFileName,
                            std::span<const std::string_view> AFixedTexts);

// Runs ARead, the reading of the file AFileName: an exception it raises
// leaves with the file named in it (NameFileIn).
template <class F>
decltype(auto) ReadingFile(std::string_view AFileName, std::span<const std::string_view> AFixedTexts, F&& ARead) {
  try {
    return std::forward<F>(ARead)();
  } catch (Exception& E) {
    NameFileIn(E, AFileName, AFixedTexts);
    throw;
  }
}

}  // namespace Korvane::Platform

// Tables of a shared library's entry points, opened on first use
// (Native::OpenLibrary) instead of linked: a program that never decodes an
// image, draws text or opens a window does not load those libraries when it
// starts. Each field is named like the function it holds and typed by the
// function's declaration in the library's header:
//
//   #define KORVANE_PNG_FUNCTIONS(X) X(png_read_info) X(png_read_image)
//   KORVANE_LIBRARY_TABLE(TPngLibrary, "libpng16.so.16", KORVANE_PNG_FUNCTIONS)
//
//   const TPngLibrary& png = TPngLibrary::Get();
//   if (png.Loaded) png.png_read_info(...);
//
// Loaded is true when the library and every function of the table were
// found; otherwise no function of the table may be called, and what needed
// it says so with LibraryMissingText:
//
//   if (!png.Loaded) throw E...(Native::LibraryMissingText(TPngLibrary::Name, "to read PNG images"));
#pragma once

#include <string>

#include "platform/native/Os.h"

namespace Korvane::Native {

// "ASoname could not be loaded; it is needed APurpose": which library is
// missing (or lacks a function of its table) and what it is needed for.
inline std::string LibraryMissingText(const char* ASoname, const char* APurpose) {
  return std::string(ASoname) + " could not be loaded; it is needed " + APurpose;
}

}  // namespace Korvane::Native

#define KORVANE_LIBRARY_FIELD(name) decltype(&::name) name = nullptr;
#define KORVANE_LIBRARY_BIND(name)                                                                   \
  name = reinterpret_cast<decltype(&::name)>(::Korvane::Native::LibrarySymbol(library, #name)); \
  Loaded = Loaded && name != nullptr;

#define KORVANE_LIBRARY_TABLE(Type, Soname, Functions) \
  struct Type {                                        \
    Functions(KORVANE_LIBRARY_FIELD)                   \
    bool Loaded = false;                               \
    [[maybe_unused]] static constexpr const char* Name = Soname; \
    static const Type& Get() {                         \
      static const Type table;                         \
      return table;                                    \
    }                                                  \
                                                       \
   private:                                            \
    Type() {                                           \
      void* library = ::Korvane::Native::OpenLibrary(Soname); \
      Loaded = library != nullptr;                     \
      Functions(KORVANE_LIBRARY_BIND)                  \
    }                                                  \
  };

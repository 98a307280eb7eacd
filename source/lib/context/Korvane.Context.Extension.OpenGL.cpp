/*
 * Supplies the extension list from the current OpenGL context: a static object registers the class
 * at start-up, and construction then reads, splits and sorts the driver's string.
 */
#include "lib/context/Korvane.Context.Extension.OpenGL.h"

#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TOpenGLExtensions, "Korvane.Context.Extension.OpenGL")

namespace {

// ExtensionsClass starts as a constant function address, set before any constructor runs, so its
// own initialiser cannot overwrite this registration.
struct TContextExtensionOpenGLModule {
  TContextExtensionOpenGLModule() { RegisterOpenGLExtensions(); }
  ~TContextExtensionOpenGLModule() { UnregisterOpenGLExtensions(); }
} ContextExtensionOpenGLModule;

std::string GLText(GLenum AName) {
  // glGetString returns null on failure, which std::string must not be built from.
  const auto* text = reinterpret_cast<const char*>(glGetString(AName));
  return text ? text : "";
}

}  // namespace

void TOpenGLExtensions::SplitExtensionString(std::string_view AText, TStringList& AList) {
  AList.SetSorted(false);
  AList.SetDuplicates(dupAccept);
  size_t start = 0;
  // "A  B " yields "A", "" and "B"; start then equals the size, so no last piece is added.
  for (size_t blank = AText.find(' '); blank != std::string_view::npos; blank = AText.find(' ', start)) {
    AList.Add(AText.substr(start, blank - start));
    start = blank + 1;
  }
  if (start < AText.size()) AList.Add(AText.substr(start));
  AList.SetSorted(true);
}

void TOpenGLExtensions::LoadExtensions() {
  GetOpenGLErrors();  // not ours to report
  const std::string text = GLText(GL_EXTENSIONS);
  if (HasOpenGLErrors()) {
    // Sorted even when empty, because GetExtension looks names up with Find.
    FExtensions.SetSorted(true);
    return;
  }
  SplitExtensionString(text, FExtensions);
  FRenderer = AnsiUpperCase(GLText(GL_RENDERER));
}

void RegisterOpenGLExtensions() { ExtensionsClass = &NewExtensions<TOpenGLExtensions>; }

void UnregisterOpenGLExtensions() { ExtensionsClass = &NewExtensions<TExtensions>; }

}  // namespace Korvane

// The extension list of OpenGL: the GL_EXTENSIONS string split at blanks.
#pragma once

#include <string_view>

#include "lib/context/Korvane.Context.Extension.h"

namespace Korvane {

class TOpenGLExtensions : public TExtensions {
  KORVANE_CLASS(TOpenGLExtensions, TExtensions)
 public:
  TOpenGLExtensions() = default;

  // Fills AList from an extension string: each piece before a blank (two
  // adjacent blanks give an empty piece), then the rest after the last blank
  // when it is not empty; the list ends sorted.
  static void SplitExtensionString(std::string_view AText, TStringList& AList);

 protected:
  // Reads GL_EXTENSIONS and GL_RENDERER of the current context. Errors left
  // by earlier calls are drained first; a GL error raised by the read itself
  // leaves the list empty.
  void LoadExtensions() override;
};

// Registers TOpenGLExtensions in ExtensionsClass (done when the program
// starts) and puts the neutral class back.
void RegisterOpenGLExtensions();
void UnregisterOpenGLExtensions();

}  // namespace Korvane

// The names of the graphics API's extensions and the renderer's name.
//
// TExtensions is made through ExtensionsClass, which a platform module sets
// to its own class when the program starts (Korvane.Context.Extension.OpenGL
// does); the neutral class cannot fill itself (abstract-method error). The
// context keeps one list for the process (TKorvaneContext::GetExtensions).
#pragma once

#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/objects/Object.h"
#include "platform/rtl/StringList.h"

namespace Korvane {

class TExtensions : public TObject {
  KORVANE_CLASS(TExtensions, TObject)
 public:
  TExtensions() = default;

  // The names, case-insensitive, sorted once filled.
  const TStringList& Extensions() const { return FExtensions; }
  // The renderer's name in upper case ("" when the list could not be read).
  const std::string& Renderer() const { return FRenderer; }
  // Whether AName is in the list (case-insensitive).
  bool GetExtension(std::string_view AName) const;

 protected:
  // Fills the list (LoadExtensions).
  void Construct() override;
  virtual void LoadExtensions();

  TStringList FExtensions;
  std::string FRenderer;
};

// The class extension lists are made of.
using TExtensionsClass = TExtensions* (*)();

template <class T>
TExtensions* NewExtensions() {
  return T::Create();
}

// &NewExtensions<TExtensions> until a platform module registers its class.
extern TExtensionsClass ExtensionsClass;

}  // namespace Korvane

// The demo's main window: a stored form holding the whole scene (viewport,
// camera rig, light, reef and fish models, particles, globe, sky box, timer,
// asset manager and depth of field) and its two handlers. FormCreate loads
// the two models from the "assets" folder beside the executable, sends the
// fish along its path and starts everything; Timer1Timer turns the camera
// and shows the frame rate in the caption.
//
// The form library: Ondavar, OndavarShot and the demo's tests link it.
#pragma once

#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/animation/Korvane.Utils.Path.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/rendering/Korvane.Bokeh.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/forms/Forms.h"
#include "platform/objects/Timers.h"

namespace Ondavar {

using namespace Korvane;

class TForm1 : public TForm {
  KORVANE_CLASS(TForm1, TForm)
 public:
  explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}

  void FormCreate(TObject* Sender);
  void Timer1Timer(TObject* Sender);

  // The stored components, found by name once the form is read.
  TKorvaneViewport* KorvaneViewport1 = nullptr;
  TDummy* Dummy1 = nullptr;
  TKorvaneModel* ReefModel = nullptr;
  TKorvaneModel* FishModel = nullptr;
  TKorvanePath3DAnimation* KorvanePath3DAnimation1 = nullptr;
  TKorvaneParticleEmitter* KorvaneParticleEmitter1 = nullptr;
  TTimer* Timer1 = nullptr;
  TKorvaneAssetsManager* KorvaneAssetsManager1 = nullptr;
  TKorvaneBokeh* KorvaneBokeh1 = nullptr;

 protected:
  void Loaded() override;
};

// The form made by the program (CreateForm sets it).
extern TForm1* Form1;

// The folder the models are read from: the executable's folder followed by
// "assets", each with a trailing delimiter.
std::string AssetsFolder();

}  // namespace Ondavar

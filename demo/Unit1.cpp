/*
 * Registers the form class and its stored text during static initialization, so both are known
 * before main creates the form. Loaded then fills the component pointers by name, and FormCreate
 * uses them to load the models, lay out the path and start the animations. Timer1Timer afterwards
 * turns the dummy and refreshes the caption on each tick.
 */
#include "demo/Unit1.h"

#include "lib/animation/Korvane.Animation.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"

namespace Ondavar {

// The stored form's text, compiled in from Unit1.fmx.
extern const char* const Unit1FormText;

TForm1* Form1 = nullptr;

KORVANE_IMPLEMENT_CLASS(TForm1, "Unit1", [](TClassBuilder<TForm1>& B) {
  B.Method("FormCreate", &TForm1::FormCreate);
  B.Method("Timer1Timer", &TForm1::Timer1Timer);
})

namespace {
// The destructor undoes the two registrations in reverse order, so the form text goes before the
// class it belongs to.
struct TUnit1Registration {
  TUnit1Registration() {
    RegisterClasses({TForm1::ClassInfo()});
    RegisterFormResource(TForm1::ClassInfo(), Unit1FormText);
  }
  ~TUnit1Registration() {
    UnregisterFormResource(TForm1::ClassInfo());
    UnRegisterClasses({TForm1::ClassInfo()});
  }
} Unit1Registration;

template <class T>
T* FindStored(TComponent* AForm, const char* AName) {
  // Gives null both for a name that is not found and for a component of another type, so a
  // mismatch shows up only when the pointer is used.
  return dynamic_cast<T*>(AForm->FindComponent(AName));
}
}  // namespace

void TForm1::Loaded() {
  inherited::Loaded();
  KorvaneViewport1 = FindStored<TKorvaneViewport>(this, "KorvaneViewport1");
  Dummy1 = FindStored<TDummy>(this, "Dummy1");
  ReefModel = FindStored<TKorvaneModel>(this, "ReefModel");
  FishModel = FindStored<TKorvaneModel>(this, "FishModel");
  KorvanePath3DAnimation1 = FindStored<TKorvanePath3DAnimation>(this, "KorvanePath3DAnimation1");
  KorvaneParticleEmitter1 = FindStored<TKorvaneParticleEmitter>(this, "KorvaneParticleEmitter1");
  Timer1 = FindStored<TTimer>(this, "Timer1");
  KorvaneAssetsManager1 = FindStored<TKorvaneAssetsManager>(this, "KorvaneAssetsManager1");
  KorvaneBokeh1 = FindStored<TKorvaneBokeh>(this, "KorvaneBokeh1");
}

// Built from the executable's path, not the current directory: /opt/demo/Ondavar gives
// /opt/demo/assets/.
std::string AssetsFolder() {
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(ExtractFilePath(ParamStr(0))) + "assets");
}

void TForm1::FormCreate(TObject*) {
  KorvaneBokeh1->DepthPass()->SetEnabled(false);
  KorvaneBokeh1->MainPass()->SetEnabled(false);

  TKorvaneAssetsPackage* package = KorvaneAssetsManager1->GetPackage("InMemory");
  // Without the package nothing below runs: no model is loaded and nothing is started here.
  if (!package) return;

  const std::string base = AssetsFolder();
  ReefModel->LoadFromFile(package, base + "reef" + PathDelim + "reef-mod.dae", {});
  FishModel->LoadFromFile(package, base + "fish" + PathDelim + "fish.fbx", DefaultAnimationCaching);

  FishModel->Position()->SetPoint({0, -5, 0});
  FishModel->Scale()->SetPoint({0.04f, 0.04f, 0.04f});
  FishModel->RotationAngle()->SetX(90);

  TKorvanePath3DData* path = KorvanePath3DAnimation1->Path();
  // A 5 by 8 rectangle at Y -5. Its first edge, X 0 from Z -3 to 5, passes through the fish's
  // position set above.
  path->MoveTo({0, -5, -3});
  path->LineTo({0, -5, 5});
  path->LineTo({-5, -5, 5});
  path->LineTo({-5, -5, -3});
  path->LineTo({0, -5, -3});
  path->ClosePath();

  KorvaneParticleEmitter1->SetParticlePosition(TParticleVectorPreset::Create(0, 50, 10, {1, -1, 1}, {axX, axZ}));
  TParticleVectorPreset velocity = TParticleVectorPreset::Create(1, 10, 10, {0, -1, 0}, {axX, axY, axZ});
  velocity.RangeY.Negative = false;
  KorvaneParticleEmitter1->SetParticleVelocity(velocity);
  KorvaneParticleEmitter1->SetParticleSize(TParticlePreset::Create(4, 4, 1, false));
  KorvaneParticleEmitter1->SetParticleGrowth(TParticlePreset::Create(1, 1, 1, false));
  KorvaneParticleEmitter1->SetParticleLifeTime(TParticlePreset::Create(2, 10, 1, false));

  KorvaneParticleEmitter1->Start();
  // A fish without an animation still swims along its path.
  if (TKorvaneAnimation* swim = FishModel->AnimationManager()->Current()) swim->Start();
  KorvanePath3DAnimation1->Start();
  // Comes last, so the ticks it enables find the scene set up.
  Timer1->SetEnabled(true);
}

void TForm1::Timer1Timer(TObject*) {
  KorvaneViewport1->BeginUpdate();
  try {
    // Adds 0.25 degrees a tick, a full turn after 1440 ticks; the angle is not wrapped here.
    Dummy1->RotationAngle()->SetY(Dummy1->RotationAngle()->Y() + 0.25f);
  } catch (...) {
    // Every BeginUpdate needs its EndUpdate, also when the turn raises.
    KorvaneViewport1->EndUpdate();
    throw;
  }
  KorvaneViewport1->EndUpdate();
  // The frame rate in the user's number format, read from the process's
  // locale once.
  static const TFormatSettings UserSettings = TFormatSettings::Create();
  SetCaption(Format("Korvane3D - Ondavar [%n FPS]", {KorvaneViewport1->FPS()}, UserSettings));
}

}  // namespace Ondavar

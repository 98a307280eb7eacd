// The framework's camera (near and far planes, the camera definition it is
// built from, the viewport's update flag, its design-time shape) and the
// smooth camera controller: a rig that turns mouse input into impulses that
// decay on a timer of its own.
#pragma once

#include "lib/scene/Korvane.Control.h"

namespace Korvane {

class TCameraDef;

class TKorvaneCamera : public TCamera, public IDuplicatable {
  KORVANE_CLASS(TKorvaneCamera, TCamera)
 public:
  explicit TKorvaneCamera(TComponent* AOwner);
  // A camera about to be loaded from ADef: it makes no definition of its
  // own, so building a model does not grow the model's camera list.
  TKorvaneCamera(TComponent* AOwner, TCameraDef* ADef);
  ~TKorvaneCamera() override;
  void AfterConstruction() override;

  Single FOV() const { return AngleOfView(); }
  void SetFOV(Single AValue) { SetAngleOfView(AValue); }
  Single NearPlane() const { return FNearPlane; }
  void SetNearPlane(Single AValue) { FNearPlane = AValue; }
  Single FarPlane() const { return FFarPlane; }
  void SetFarPlane(Single AValue) { FFarPlane = AValue; }
  TCameraDef* Def() const { return FDef; }
  // Set by every matrix change and by AssignFrom; never cleared here.
  bool UpdateNeeded() const { return FUpdateNeeded; }
  // Not computed: reading it raises the general exception.
  TMatrix3D PerspectiveMatrix() const;

  // Position, rotation, target and angle of view of a platform camera; the
  // planes too from a framework camera.
  void AssignFrom(TPersistent* ASrc);
  virtual void LoadFromDefinition(TCameraDef* ADef);
  // Run by the viewport after an update while UpdateNeeded is set.
  virtual void Update() {}
  // A copy shares its source's definition and drops the one it made.
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

 protected:
  void Render() override;
  void MatrixChanged(TObject* ASender) override;

 private:
  void DropSelfDef();

  TCameraDef* FDef = nullptr;
  TCameraDef* FSelfDef = nullptr;
  bool FDefIsStandalone = false;
  bool FUpdateNeeded = false;
  Single FNearPlane = 1;
  Single FFarPlane = 10000;
};

}  // namespace Korvane

// The sky box control: its faces, their upload to the cube map, the
// published sky parameters and the sky configuration's stream and file
// forms.
#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {

const TSkyBoxShaderData& Defaults() {
  static const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  return defaults;
}

}  // namespace

// Publishes a Single sky parameter with its default.
#define KORVANE_SKY_PUBLISH(Name, Lo, Hi) \
  B.Property(#Name, &TKorvaneSkyBox::Name, &TKorvaneSkyBox::Set##Name).Default(d.Name);

KORVANE_IMPLEMENT_CLASS(TKorvaneSkyBox, "Korvane.SkyBox", [](TClassBuilder<TKorvaneSkyBox>& B) {
  const TSkyBoxShaderData& d = Defaults();
  B.Property("Mode", &TKorvaneSkyBox::Mode, &TKorvaneSkyBox::SetMode);
  B.Property("AllowFog", &TKorvaneSkyBox::AllowFog, &TKorvaneSkyBox::SetAllowFog).Default(true);
  B.Property("RightSide", &TKorvaneSkyBox::RightSide, &TKorvaneSkyBox::SetRightSide);
  B.Property("LeftSide", &TKorvaneSkyBox::LeftSide, &TKorvaneSkyBox::SetLeftSide);
  B.Property("TopSide", &TKorvaneSkyBox::TopSide, &TKorvaneSkyBox::SetTopSide);
  B.Property("BottomSide", &TKorvaneSkyBox::BottomSide, &TKorvaneSkyBox::SetBottomSide);
  B.Property("BackSide", &TKorvaneSkyBox::BackSide, &TKorvaneSkyBox::SetBackSide);
  B.Property("FrontSide", &TKorvaneSkyBox::FrontSide, &TKorvaneSkyBox::SetFrontSide);
  B.Property("Diffuse", &TKorvaneSkyBox::Diffuse, &TKorvaneSkyBox::SetDiffuse).Default(claWhite);
  B.Property("Emissive", &TKorvaneSkyBox::Emissive, &TKorvaneSkyBox::SetEmissive).Default(TAlphaColor{0x003333FF});
  // CrescentMoon holds the switch as its sign, which its setter's clamp
  // takes away: published as the moon's size alone, and Crescent after it
  // carries the switch. Forms of earlier versions hold the size negative
  // with the crescent off; read from a form, such a value keeps both.
  B.Property(
       "CrescentMoon", [](const TKorvaneSkyBox* S) { return std::abs(S->CrescentMoon()); },
       [](TKorvaneSkyBox* S, Single AValue) {
         if (AValue < 0 && S->ComponentState().Contains(csReading)) {
           S->SetCrescentMoon(-AValue);
           S->SetCrescent(false);
         } else {
           S->SetCrescentMoon(AValue);
         }
       })
      .Default(d.CrescentMoon);
  KORVANE_SKY_PLAIN_PARAMETERS(KORVANE_SKY_PUBLISH)
  B.Property("Crescent", &TKorvaneSkyBox::Crescent, &TKorvaneSkyBox::SetCrescent).Default(true);
  B.Property("CloudIterations", &TKorvaneSkyBox::CloudIterations, &TKorvaneSkyBox::SetCloudIterations)
      .Default(d.CloudIterations);
  B.Property("StarColor", &TKorvaneSkyBox::StarColor, &TKorvaneSkyBox::SetStarColor).Default(claWhite);
  B.Property("CloudColor", &TKorvaneSkyBox::CloudColor, &TKorvaneSkyBox::SetCloudColor).Default(claWhite);
  B.Property("CrescentOfsX", &TKorvaneSkyBox::CrescentOfsX, &TKorvaneSkyBox::SetCrescentOfsX).Default(d.CrescentOfs.X);
  B.Property("CrescentOfsY", &TKorvaneSkyBox::CrescentOfsY, &TKorvaneSkyBox::SetCrescentOfsY).Default(d.CrescentOfs.Y);
  B.Property("MieKCoefficientX", &TKorvaneSkyBox::MieKCoefficientX, &TKorvaneSkyBox::SetMieKCoefficientX)
      .Default(d.MieKCoefficient.X);
  B.Property("MieKCoefficientY", &TKorvaneSkyBox::MieKCoefficientY, &TKorvaneSkyBox::SetMieKCoefficientY)
      .Default(d.MieKCoefficient.Y);
  B.Property("MieKCoefficientZ", &TKorvaneSkyBox::MieKCoefficientZ, &TKorvaneSkyBox::SetMieKCoefficientZ)
      .Default(d.MieKCoefficient.Z);
  B.Property("MieKCoefficientW", &TKorvaneSkyBox::MieKCoefficientW, &TKorvaneSkyBox::SetMieKCoefficientW)
      .Default(d.MieKCoefficient.W);
  B.Property("PrimariesA", &TKorvaneSkyBox::PrimariesA, &TKorvaneSkyBox::SetPrimariesA).Default(d.Primaries.X);
  B.Property("PrimariesB", &TKorvaneSkyBox::PrimariesB, &TKorvaneSkyBox::SetPrimariesB).Default(d.Primaries.Y);
  B.Property("PrimariesC", &TKorvaneSkyBox::PrimariesC, &TKorvaneSkyBox::SetPrimariesC).Default(d.Primaries.Z);
})

#undef KORVANE_SKY_PUBLISH

namespace {
struct TSkyBoxRegistration {
  TSkyBoxRegistration() { RegisterClasses({TKorvaneSkyBox::ClassInfo()}); }
  ~TSkyBoxRegistration() { UnRegisterClasses({TKorvaneSkyBox::ClassInfo()}); }
} SkyBoxRegistration;

const char* const InvalidFaceSize =
    "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";

// Square with a side of 1, 2, 4, 8, ...
bool ValidFaceSize(Integer AWidth, Integer AHeight) {
  return AWidth > 0 && AWidth == AHeight && (AWidth & (AWidth - 1)) == 0;
}
}  // namespace

TKorvaneSkyBox::TKorvaneSkyBox(TComponent* AOwner) : TKorvaneCube(AOwner) {}

void TKorvaneSkyBox::Construct() {
  // The cube builds its mesh through RebuildMesh before the material
  // source exists.
  inherited::Construct();
  SetHitTest(false);
  SetOpaque(true);
  SetTwoSide(false);
  SetWidth(500);
  SetHeight(500);
  SetDepth(500);
  Scale()->SetPoint({1, -1, 1});
  SetFrustumCullingCheck(false);
  CreateCubeMapFaces();
  FMaterial = TKorvaneSkyBoxMaterialSource::Create(this);
  FMaterial->SetParent(this);
  FMaterial->SetStored(false);
  SetMaterialSource(FMaterial);
}

TKorvaneSkyBox::~TKorvaneSkyBox() {
  DestroyCubeMapFaces();
  if (FMaterial) {
    SetMaterialSource(nullptr);
    TKorvaneSkyBoxMaterialSource* material = std::exchange(FMaterial, nullptr);
    material->Free();
  }
}

void TKorvaneSkyBox::CreateCubeMapFaces() {
  for (TKorvaneTextureBitmap*& face : FTextures) {
    if (face) continue;
    face = CreateKorvaneTextureBitmap();
    face->OnChange = TEvent<void(TObject*)>(this, &TKorvaneSkyBox::FaceChanged);
  }
}

void TKorvaneSkyBox::DestroyCubeMapFaces() {
  for (TKorvaneTextureBitmap*& face : FTextures) {
    if (!face) continue;
    face->OnChange = nullptr;
    face->Free();
    face = nullptr;
  }
}

void TKorvaneSkyBox::SetMode(TKorvaneSkyBoxMode AValue) {
  FMaterial->SetMode(AValue);
  RebuildMesh(true);
}

void TKorvaneSkyBox::SetSize(const TPoint3D& AValue) {
  SetWidth(AValue.X);
  SetHeight(AValue.Y);
  SetDepth(AValue.Z);
  NotifyParent(Parent());
}

void TKorvaneSkyBox::SetCrescentOfsX(Single AValue) {
  TPointF v = CrescentOfs();
  v.X = AValue;
  SetCrescentOfs(v);
}
void TKorvaneSkyBox::SetCrescentOfsY(Single AValue) {
  TPointF v = CrescentOfs();
  v.Y = AValue;
  SetCrescentOfs(v);
}
void TKorvaneSkyBox::SetMieKCoefficientX(Single AValue) {
  TVector3D v = MieKCoefficient();
  v.X = AValue;
  SetMieKCoefficient(v);
}
void TKorvaneSkyBox::SetMieKCoefficientY(Single AValue) {
  TVector3D v = MieKCoefficient();
  v.Y = AValue;
  SetMieKCoefficient(v);
}
void TKorvaneSkyBox::SetMieKCoefficientZ(Single AValue) {
  TVector3D v = MieKCoefficient();
  v.Z = AValue;
  SetMieKCoefficient(v);
}
void TKorvaneSkyBox::SetMieKCoefficientW(Single AValue) {
  TVector3D v = MieKCoefficient();
  v.W = AValue;
  SetMieKCoefficient(v);
}
void TKorvaneSkyBox::SetPrimariesA(Single AValue) {
  TPoint3D v = Primaries();
  v.X = AValue;
  SetPrimaries(v);
}
void TKorvaneSkyBox::SetPrimariesB(Single AValue) {
  TPoint3D v = Primaries();
  v.Y = AValue;
  SetPrimaries(v);
}
void TKorvaneSkyBox::SetPrimariesC(Single AValue) {
  TPoint3D v = Primaries();
  v.Z = AValue;
  SetPrimaries(v);
}

void TKorvaneSkyBox::SetTexture(TKorvaneCubeMapFace AIndex, TBitmap* AValue) {
  TKorvaneTextureBitmap* face = FTextures[static_cast<size_t>(AIndex)];
  if (ComponentState().Contains(csReading)) {
    // An empty face copies as empty (Assign of nil would refuse it).
    if (AValue && !AValue->IsEmpty())
      face->Assign(AValue);
    else if (!face->IsEmpty())
      face->SetSize(0, 0);
    return;
  }
  const Integer w = AValue ? AValue->Width() : 0;
  const Integer h = AValue ? AValue->Height() : 0;
  if (!ValidFaceSize(w, h)) throw Exception(InvalidFaceSize);
  face->Assign(AValue);
}

void TKorvaneSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt) {
  static const std::pair<const char*, TKorvaneCubeMapFace> order[] = {
      {"negz", TKorvaneCubeMapFace::NegativeZ}, {"posz", TKorvaneCubeMapFace::PositiveZ},
      {"posy", TKorvaneCubeMapFace::PositiveY}, {"negy", TKorvaneCubeMapFace::NegativeY},
      {"negx", TKorvaneCubeMapFace::NegativeX}, {"posx", TKorvaneCubeMapFace::PositiveX}};
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  for (const auto& [tag, face] : order) {
    bitmap->LoadFromFile(APath + tag + AFileExt);
    SetTexture(face, bitmap.get());
  }
}

void TKorvaneSkyBox::RebuildMesh(bool AIsStatic) { inherited::RebuildMesh(AIsStatic); }

void TKorvaneSkyBox::Render() {
  UpdateCubeMap();
  inherited::Render();
}

void TKorvaneSkyBox::UpdateCubeMap() {
  if (!FDoUpdateCubeMap || !FMaterial) return;
  FDoUpdateCubeMap = false;
  TKorvaneTextureBitmap* cubeMap = FMaterial->CubeMap();
  // Faces read from a form never passed SetTexture: the same rule holds
  // for them before anything reaches the cube map.
  for (TKorvaneTextureBitmap* face : FTextures)
    if (!face->IsEmpty() && !ValidFaceSize(face->Width(), face->Height())) throw Exception(InvalidFaceSize);
  Integer width = 0, height = 0;
  for (size_t i = 0; i < FTextures.size(); ++i) {
    TKorvaneTextureBitmap* face = FTextures[i];
    if (width == 0 || face->Width() == 0 || (face->Width() == width && face->Height() == height)) {
      cubeMap->UpdateCubeMapFace(static_cast<TKorvaneCubeMapFace>(i), face);
      if (face->Width() > 0) {
        width = face->Width();
        height = face->Height();
      }
    } else {
      throw Exception(Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                             {width, face->Width(), height, face->Height()}));
    }
  }
}

namespace {

// A channel in [0, 1] within a thousandth of an 8-bit step: the shader's
// conversion and a clear's round it to the same byte.
bool EightBitChannel(Single AValue) {
  if (!(AValue >= 0 && AValue <= 1)) return false;
  const Single v = AValue * 255;
  return std::abs(v - std::round(v)) < 1e-3f;
}

bool EightBitColour(const TAlphaColorF& AColour) {
  return EightBitChannel(AColour.R) && EightBitChannel(AColour.G) && EightBitChannel(AColour.B) &&
         EightBitChannel(AColour.A);
}

// Within the unit cube around the origin, a thousandth of its side inside.
bool InsideUnitCube(const TPoint3D& AP) {
  constexpr Single limit = 0.5f - 1e-3f;
  return std::abs(AP.X) < limit && std::abs(AP.Y) < limit && std::abs(AP.Z) < limit;
}

}  // namespace

bool TKorvaneSkyBox::FillsViewWithOneColour(TKorvaneContext* AContext, TAlphaColorF& AColour) {
  if (!AContext || !FMaterial || Mode() != TKorvaneSkyBoxMode::Blank) return false;
  // One quad a face: the faces share their corners exactly, so they cover
  // the view without a gap.
  if (SubdivisionsWidth() != 1 || SubdivisionsHeight() != 1 || SubdivisionsDepth() != 1) return false;
  TMeshDef* def = MeshDef();
  if (!def) return false;
  // The box as drawn: the unit cube through the mesh matrix.
  const TMatrix3D model = GetMeshMatrix() * AbsoluteMatrix();
  const Single det = model.Determinant();
  if (!std::isfinite(det) || det == 0) return false;
  // Seen from inside, a face turns its back unless the box is mirrored (as
  // the sky box is, by its scale): the face culling must draw that side.
  switch (def->FaceOrientation()) {
    case TFaceOrientation::FrontFace:
      if (det > 0) return false;
      break;
    case TFaceOrientation::BackFace:
      if (det < 0) return false;
      break;
    case TFaceOrientation::TwoFace:
      break;
  }
  const TMatrix3D view = AContext->CurrentCameraMatrix();
  const TMatrix3D mvp = model * view * AContext->CurrentProjectionMatrix();
  const Single mvpDet = mvp.Determinant();
  if (!std::isfinite(mvpDet) || mvpDet == 0) return false;
  const TMatrix3D unproject = mvp.Inverse();
  // The corners of the near rectangle in the box's space, inside the box:
  // each pixel's ray leaves the box once, beyond the near plane.
  for (Single x : {-1.0f, 1.0f})
    for (Single y : {-1.0f, 1.0f}) {
      const TVector3D v = TVector3D{x, y, -1, 1} * unproject;
      if (!std::isfinite(v.W) || std::abs(v.W) < 1e-20f) return false;
      if (!InsideUnitCube({v.X / v.W, v.Y / v.W, v.Z / v.W})) return false;
    }
  // Every corner of the box before the far plane (z < w in clip space),
  // so every point of the box is.
  for (Single x : {-0.5f, 0.5f})
    for (Single y : {-0.5f, 0.5f})
      for (Single z : {-0.5f, 0.5f}) {
        const TVector3D c = TVector3D{x, y, z, 1} * mvp;
        if (!(c.Z < c.W - 1e-4f * (std::abs(c.Z) + std::abs(c.W)))) return false;
      }
  // The colour: the blank sky's fogged diffuse colour, where the fog is
  // off (none of it) or linear and complete before the nearest face (all
  // of it).
  const TSkyBoxShaderData& data = Sky()->ShaderData();
  const TKorvaneFogSettings& fog = AContext->Fog;
  const Integer fogMode = AllowFog() ? ((fog.Enabled ? 1 : 0) | fog.Mode) : 0;
  if ((fogMode & 1) == 0) {
    AColour = data.Diffuse;
  } else {
    if ((fogMode & 2) == 0) return false;
    // The bounds the material applies.
    const Single start = SkyClamp(fog.FogStart, 0.01f, 1000);
    const Single end = SkyClamp(fog.FogEnd, 1, 100000);
    if (!(end > start)) return false;
    TPoint3D eye, direction, up, right;
    GetCameraVectors(view, eye, direction, up, right);
    const TMatrix3D toBox = model.Inverse();
    const TPoint3D e = eye * toBox;
    if (!InsideUnitCube(e)) return false;
    // The distance to each face's plane: the box coordinate's distance over
    // its gradient in the world.
    const Single gradients[3] = {TPoint3D{toBox.m11, toBox.m21, toBox.m31}.Length(),
                                 TPoint3D{toBox.m12, toBox.m22, toBox.m32}.Length(),
                                 TPoint3D{toBox.m13, toBox.m23, toBox.m33}.Length()};
    const Single coords[3] = {e.X, e.Y, e.Z};
    Single nearest = std::numeric_limits<Single>::max();
    for (int i = 0; i < 3; ++i) {
      if (!(gradients[i] > 0) || !std::isfinite(gradients[i])) return false;
      nearest = std::min(nearest, (0.5f - std::abs(coords[i])) / gradients[i]);
    }
    if (!(end < nearest * 0.999f)) return false;
    AColour = fog.Color;
  }
  return EightBitColour(AColour);
}

// ---------------------------------------------------------------------------
// The sky configuration

void TKorvaneSkyBox::FromJSON(const TJSONObject* AJSON) {
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
  data.FromJSON(AJSON);
  SetConfiguration(data);
}

void TKorvaneSkyBox::SaveToStream(TStream* AStream) const {
  if (!AStream) throw EArgumentNilException("TKorvaneSkyBox.SaveToStream: no stream");
  const std::string text = ToJSON()->ToJSON();
  if (!text.empty()) AStream->WriteBuffer(text.data(), static_cast<Int64>(text.size()));
}

void TKorvaneSkyBox::SaveToFile(const std::string& AFileName) const {
  WriteFileReplacing(AFileName, [this](TStream* AFile) { SaveToStream(AFile); });
}

void TKorvaneSkyBox::LoadFromStream(TStream* AStream) { SetConfiguration(ReadSkyConfiguration(AStream)); }

void TKorvaneSkyBox::LoadFromFile(const std::string& AFileName) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  ReadingFile(AFileName, [&] { LoadFromStream(&stream); });
}

}  // namespace Korvane

// The sky box: a large cube drawn around the scene with a material of its
// own, showing a single fogged colour (Blank), a cube map made of six face
// bitmaps, or a computed sky with sun, moon, stars and clouds.
//
// TSkyBoxShaderData is at once the CPU copy of the std140 uniform block
// "SkyBoxShaderData" of the five sky shaders and the sky configuration that
// is saved as one JSON object. The material registers its five shaders once,
// when it is made, under names carrying a number unique to the material
// ("SkyBox-%d.fvs", "SkyBoxProc-%d.fvs", "SkyBox-%d.fps", "SkyBoxProc-%d.fps",
// "SkyBoxBlank-%d.fps"), and frees them with itself.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "lib/context/Korvane.Context.Shader.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/scene/Korvane.Cube.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/Types3D.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TShaderProgram;
class TKorvaneSkyBoxMaterialSource;
class TKorvaneContext;

enum class TKorvaneSkyBoxMode { CubeMapSkyBox, ProceduralSkyBox, Blank };
KORVANE_ENUM(TKorvaneSkyBoxMode, "CubeMapSkyBox", "ProceduralSkyBox", "Blank")

// The sky parameters and the per-frame values of the sky shaders, laid out
// as the std140 block "SkyBoxShaderData" (560 bytes). Matrices are stored
// row after row and uploaded unchanged.
struct TSkyBoxShaderData {
  TMatrix3D ModelViewProjMatrix;
  TMatrix3D ModelMatrix;
  TMatrix3D ViewMatrix;
  TMatrix3D ProjMatrix;
  TVector3D TimeInfo;
  TVector3D EyePos;
  TAlphaColorF Diffuse;
  TAlphaColorF Emissive;
  TVector3D Resolution;
  TPointF CrescentOfs;
  Single CrescentMoon;
  Single MoonSurface;
  Single DepolarizationFactor;
  Single Luminance;
  Single MieCoefficient;
  Single MieDirectionalG;
  Single MieV;
  Single MieZenithLength;
  Byte Reserve1[8];
  TVector3D MieKCoefficient;
  TPoint3D Primaries;
  Single NumMolecules;
  Single Rayleigh;
  Single RayleighZenithLength;
  Single RefractiveIndex;
  Single SunAngularDiameterDegrees;
  Single SunIntensityFactor;
  Single SunIntensityFalloffSteepness;
  Single TonemapWeighting;
  Single Turbidity;
  Single Inclination;
  Single Azimuth;
  Single StarDensity;
  Single StarProbe;
  Single StarSize;
  Single StarSpark;
  Single StarBrightness;
  Byte Reserve2[4];
  TAlphaColorF StarColor;
  TAlphaColorF CloudColor;
  Integer CloudIterations;
  Single CloudFrequency;
  Single CloudAmplitude;
  Integer FogMode;
  Single FogDensity;
  Single FogStart;
  Single FogEnd;
  Byte Reserve3[4];
  TAlphaColorF FogColor;

  // The record after Reset (AStyle).
  static TSkyBoxShaderData Create(Integer AStyle = 0);
  // Zeroes every byte, then sets the parameter defaults. AStyle 0 gives a
  // sun (moon) of 0.1, any other value one of 0.05.
  void Reset(Integer AStyle = 0);

  // The 34 parameters as a new JSON object, in their fixed order.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Resets the record, then takes every parameter member of AJSON that has
  // the right JSON type; others are ignored. Nothing is clamped.
  // CloudIterations must be integer text ("4", not "4.0" or "4e0"):
  // EConvertError otherwise.
  void FromJSON(const TJSONObject* AJSON);

  // The record as it may reach the GPU: loop counts bounded (CloudIterations
  // 0 ... 16) and the divisors of the scattering terms kept away from 0 and
  // NaN (NumMolecules at least 100000, every primary 1e-9 ... 1).
  void Sanitize();
};
static_assert(sizeof(TSkyBoxShaderData) == 560);
static_assert(offsetof(TSkyBoxShaderData, Resolution) == 320);
static_assert(offsetof(TSkyBoxShaderData, Reserve1) == 376);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);

// The largest sky configuration a stream may hold (a saved one is about
// 1.3 KB).
inline constexpr Int64 MaxSkyConfigurationSize = Int64{1} << 20;

// Reads a sky configuration from AStream's position to its end: UTF-8 JSON
// text holding one object, read over the defaults (TSkyBoxShaderData::
// FromJSON). Raises EReadError for text that is not JSON or longer than
// MaxSkyConfigurationSize, EInvalidCast for a JSON value that is not an
// object, EConvertError for a CloudIterations that is no integer text.
TSkyBoxShaderData ReadSkyConfiguration(TStream* AStream);

// The clamps of the parameter setters.
inline constexpr Integer SkyMaxCloudIterations = 16;
inline constexpr Single SkyMinNumMolecules = 100000.0f;
inline constexpr Single SkyMinPrimary = 1e-9f;

// Declares a Single sky parameter: its getter and its clamping setter.
// CrescentMoon also holds the Crescent switch as its sign; the others hold
// one value each.
#define KORVANE_SKY_PARAMETERS(X)                     \
  X(CrescentMoon, 0.0f, 1.0f)                          \
  KORVANE_SKY_PLAIN_PARAMETERS(X)
#define KORVANE_SKY_PLAIN_PARAMETERS(X)               \
  X(MoonSurface, 0.0f, 1.0f)                           \
  X(DepolarizationFactor, 0.0f, 1.0f)                  \
  X(Luminance, 0.0f, 10.0f)                            \
  X(MieCoefficient, 0.0f, 1.0f)                        \
  X(MieDirectionalG, 0.0f, 2.0f)                       \
  X(MieV, 0.0f, 10.0f)                                 \
  X(MieZenithLength, 0.0f, 10000.0f)                   \
  X(NumMolecules, 100000.0f, 3.4028235e38f)            \
  X(Rayleigh, 0.0f, 100.0f)                            \
  X(RayleighZenithLength, 0.0f, 10000.0f)              \
  X(RefractiveIndex, 0.0f, 2.0f)                       \
  X(SunAngularDiameterDegrees, 0.0f, 1.0f)             \
  X(SunIntensityFactor, 0.0f, 10000.0f)                \
  X(SunIntensityFalloffSteepness, 0.0f, 10.0f)         \
  X(TonemapWeighting, 0.0f, 100.0f)                    \
  X(Turbidity, 0.0f, 100.0f)                           \
  X(Inclination, -1.0f, 1.0f)                          \
  X(Azimuth, -1.0f, 1.0f)                              \
  X(StarDensity, 0.0f, 10000.0f)                       \
  X(StarProbe, 0.0f, 1.0f)                             \
  X(StarSize, 0.0f, 100.0f)                            \
  X(StarSpark, 0.0f, 1.0f)                             \
  X(StarBrightness, 0.0f, 10.0f)                       \
  X(CloudFrequency, 0.0f, 1.0f)                        \
  X(CloudAmplitude, -10.0f, 10.0f)

// Clamps to [AMin, AMax]; NaN gives AMin.
Single SkyClamp(Single AValue, Single AMin, Single AMax);

class TKorvaneSkyBoxMaterial : public TCustomMaterial {
  KORVANE_CLASS(TKorvaneSkyBoxMaterial, TCustomMaterial)
 public:
  explicit TKorvaneSkyBoxMaterial(TKorvaneSkyBoxMaterialSource* ASource);
  ~TKorvaneSkyBoxMaterial() override;

  TKorvaneSkyBoxMaterialSource* Source() const { return FSource; }
  // The number in the material's shader names.
  Integer InstanceId() const { return FInstanceId; }

  TKorvaneSkyBoxMode Mode() const { return FMode; }
  void SetMode(TKorvaneSkyBoxMode AValue) { FMode = AValue; }
  TTexture* CubeMap() const { return FCubeMap; }
  // Stores the reference and reports a material change.
  void SetCubeMap(TTexture* AValue);
  bool AllowFog() const { return FAllowFog; }
  void SetAllowFog(bool AValue) { FAllowFog = AValue; }

  // The whole record: read as it is, written as given (no clamping of the
  // setters; only the sanitising of TSkyBoxShaderData::Sanitize).
  const TSkyBoxShaderData& ShaderData() const { return FShaderData; }
  void SetShaderData(const TSkyBoxShaderData& AValue);

#define KORVANE_SKY_DECLARE(Name, Lo, Hi) \
  Single Name() const { return FShaderData.Name; } \
  void Set##Name(Single AValue) { FShaderData.Name = SkyClamp(AValue, Lo, Hi); }
  KORVANE_SKY_PARAMETERS(KORVANE_SKY_DECLARE)
#undef KORVANE_SKY_DECLARE

  TAlphaColorF Diffuse() const { return FShaderData.Diffuse; }
  void SetDiffuse(const TAlphaColorF& AValue) { FShaderData.Diffuse = AValue; }
  TAlphaColorF Emissive() const { return FShaderData.Emissive; }
  void SetEmissive(const TAlphaColorF& AValue) { FShaderData.Emissive = AValue; }
  TAlphaColorF StarColor() const { return FShaderData.StarColor; }
  void SetStarColor(const TAlphaColorF& AValue) { FShaderData.StarColor = AValue; }
  TAlphaColorF CloudColor() const { return FShaderData.CloudColor; }
  void SetCloudColor(const TAlphaColorF& AValue) { FShaderData.CloudColor = AValue; }
  TPointF CrescentOfs() const { return FShaderData.CrescentOfs; }
  void SetCrescentOfs(const TPointF& AValue) { FShaderData.CrescentOfs = AValue; }
  // Each component clamped to [0, 1].
  TVector3D MieKCoefficient() const { return FShaderData.MieKCoefficient; }
  void SetMieKCoefficient(const TVector3D& AValue);
  // Each component clamped to [1e-9, 1].
  TPoint3D Primaries() const { return FShaderData.Primaries; }
  void SetPrimaries(const TPoint3D& AValue);
  // Clamped to [0, 16].
  Integer CloudIterations() const { return FShaderData.CloudIterations; }
  void SetCloudIterations(Integer AValue);
  // CrescentMoon > 0; writing keeps its size and sets its sign.
  bool Crescent() const { return FShaderData.CrescentMoon > 0; }
  void SetCrescent(bool AValue);

  // The shaders of the three pairs (cube map, procedural, blank).
  TContextShader* CubeMapVertexShader() const { return FVertexShader; }
  TContextShader* CubeMapPixelShader() const { return FPixelShader; }
  TContextShader* ProcVertexShader() const { return FVertexShader2; }
  TContextShader* ProcPixelShader() const { return FPixelShader2; }
  TContextShader* BlankPixelShader() const { return FPixelShader3; }
  // The program the record was last pushed with (nullptr for none).
  TShaderProgram* RegisteredProgram() const { return FShaderBlock.Program(); }

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;

 private:
  TKorvaneSkyBoxMaterialSource* FSource;
  TKorvaneSkyBoxMode FMode = TKorvaneSkyBoxMode::ProceduralSkyBox;
  TTexture* FCubeMap = nullptr;
  bool FAllowFog = true;
  TSkyBoxShaderData FShaderData = TSkyBoxShaderData::Create(0);
  // Sky boxes of one mode share their shader text and so their program:
  // each draw makes the program's block this record.
  TShaderBlockLink FShaderBlock;
  TContextShader* FVertexShader2 = nullptr;
  TContextShader* FPixelShader2 = nullptr;
  TContextShader* FPixelShader3 = nullptr;
  Integer FInstanceId = 0;
};

class TKorvaneSkyBoxMaterialSource : public TMaterialSource {
  KORVANE_CLASS(TKorvaneSkyBoxMaterialSource, TMaterialSource)
 public:
  explicit TKorvaneSkyBoxMaterialSource(TComponent* AOwner);
  ~TKorvaneSkyBoxMaterialSource() override;

  TKorvaneSkyBoxMaterial* SkyMaterial() const { return static_cast<TKorvaneSkyBoxMaterial*>(Material()); }

  TKorvaneSkyBoxMode Mode() const { return SkyMaterial()->Mode(); }
  void SetMode(TKorvaneSkyBoxMode AValue) { SkyMaterial()->SetMode(AValue); }
  // The cube-map texture bitmap (owned); writing copies AValue into it.
  TKorvaneTextureBitmap* CubeMap() const { return FCubeMap; }
  void SetCubeMap(TKorvaneTextureBitmap* AValue);
  bool AllowFog() const { return SkyMaterial()->AllowFog(); }
  void SetAllowFog(bool AValue) { SkyMaterial()->SetAllowFog(AValue); }
  TAlphaColorF Diffuse() const { return SkyMaterial()->Diffuse(); }
  void SetDiffuse(const TAlphaColorF& AValue) { SkyMaterial()->SetDiffuse(AValue); }
  TAlphaColorF Emissive() const { return SkyMaterial()->Emissive(); }
  void SetEmissive(const TAlphaColorF& AValue) { SkyMaterial()->SetEmissive(AValue); }

 protected:
  void Construct() override;
  TMaterial* CreateMaterial() override;

 private:
  // Points the material at the cube map's texture, or at none while the
  // cube map is empty.
  void CubeMapChanged(TObject* ASender);

  TKorvaneTextureBitmap* FCubeMap = nullptr;
  Integer FContextResetOvrId = 0;
};

class TKorvaneSkyBox : public TKorvaneCube {
  KORVANE_CLASS(TKorvaneSkyBox, TKorvaneCube)
 public:
  explicit TKorvaneSkyBox(TComponent* AOwner);
  ~TKorvaneSkyBox() override;

  TKorvaneSkyBoxMaterialSource* SkyMaterialSource() const { return FMaterial; }

  // Writing rebuilds the mesh (the same cube in every mode).
  TKorvaneSkyBoxMode Mode() const { return FMaterial->Mode(); }
  void SetMode(TKorvaneSkyBoxMode AValue);
  bool AllowFog() const { return FMaterial->AllowFog(); }
  void SetAllowFog(bool AValue) { FMaterial->SetAllowFog(AValue); }
  TAlphaColor Diffuse() const { return FMaterial->Diffuse().ToAlphaColor(); }
  void SetDiffuse(TAlphaColor AValue) { FMaterial->SetDiffuse(TAlphaColorF::Create(AValue)); }
  TAlphaColor Emissive() const { return FMaterial->Emissive().ToAlphaColor(); }
  void SetEmissive(TAlphaColor AValue) { FMaterial->SetEmissive(TAlphaColorF::Create(AValue)); }
  TAlphaColor StarColor() const { return Sky()->StarColor().ToAlphaColor(); }
  void SetStarColor(TAlphaColor AValue) { Sky()->SetStarColor(TAlphaColorF::Create(AValue)); }
  TAlphaColor CloudColor() const { return Sky()->CloudColor().ToAlphaColor(); }
  void SetCloudColor(TAlphaColor AValue) { Sky()->SetCloudColor(TAlphaColorF::Create(AValue)); }

  // (Width, Height, Depth); writing sets them in this order and tells the
  // parent.
  TPoint3D Size() const { return {Width(), Height(), Depth()}; }
  void SetSize(const TPoint3D& AValue);

  // The face bitmaps: right +X, left -X, top +Y, bottom -Y, back +Z,
  // front -Z.
  TBitmap* RightSide() const { return GetTexture(TKorvaneCubeMapFace::PositiveX); }
  void SetRightSide(TBitmap* AValue) { SetTexture(TKorvaneCubeMapFace::PositiveX, AValue); }
  TBitmap* LeftSide() const { return GetTexture(TKorvaneCubeMapFace::NegativeX); }
  void SetLeftSide(TBitmap* AValue) { SetTexture(TKorvaneCubeMapFace::NegativeX, AValue); }
  TBitmap* TopSide() const { return GetTexture(TKorvaneCubeMapFace::PositiveY); }
  void SetTopSide(TBitmap* AValue) { SetTexture(TKorvaneCubeMapFace::PositiveY, AValue); }
  TBitmap* BottomSide() const { return GetTexture(TKorvaneCubeMapFace::NegativeY); }
  void SetBottomSide(TBitmap* AValue) { SetTexture(TKorvaneCubeMapFace::NegativeY, AValue); }
  TBitmap* BackSide() const { return GetTexture(TKorvaneCubeMapFace::PositiveZ); }
  void SetBackSide(TBitmap* AValue) { SetTexture(TKorvaneCubeMapFace::PositiveZ, AValue); }
  TBitmap* FrontSide() const { return GetTexture(TKorvaneCubeMapFace::NegativeZ); }
  void SetFrontSide(TBitmap* AValue) { SetTexture(TKorvaneCubeMapFace::NegativeZ, AValue); }

#define KORVANE_SKY_FORWARD(Name, Lo, Hi) \
  Single Name() const { return Sky()->Name(); } \
  void Set##Name(Single AValue) { Sky()->Set##Name(AValue); }
  KORVANE_SKY_PARAMETERS(KORVANE_SKY_FORWARD)
#undef KORVANE_SKY_FORWARD
  bool Crescent() const { return Sky()->Crescent(); }
  void SetCrescent(bool AValue) { Sky()->SetCrescent(AValue); }
  Integer CloudIterations() const { return Sky()->CloudIterations(); }
  void SetCloudIterations(Integer AValue) { Sky()->SetCloudIterations(AValue); }
  TPointF CrescentOfs() const { return Sky()->CrescentOfs(); }
  void SetCrescentOfs(const TPointF& AValue) { Sky()->SetCrescentOfs(AValue); }
  TVector3D MieKCoefficient() const { return Sky()->MieKCoefficient(); }
  void SetMieKCoefficient(const TVector3D& AValue) { Sky()->SetMieKCoefficient(AValue); }
  TPoint3D Primaries() const { return Sky()->Primaries(); }
  void SetPrimaries(const TPoint3D& AValue) { Sky()->SetPrimaries(AValue); }
  // The components, each written through the clamping setter of the whole.
  Single CrescentOfsX() const { return CrescentOfs().X; }
  void SetCrescentOfsX(Single AValue);
  Single CrescentOfsY() const { return CrescentOfs().Y; }
  void SetCrescentOfsY(Single AValue);
  Single MieKCoefficientX() const { return MieKCoefficient().X; }
  void SetMieKCoefficientX(Single AValue);
  Single MieKCoefficientY() const { return MieKCoefficient().Y; }
  void SetMieKCoefficientY(Single AValue);
  Single MieKCoefficientZ() const { return MieKCoefficient().Z; }
  void SetMieKCoefficientZ(Single AValue);
  Single MieKCoefficientW() const { return MieKCoefficient().W; }
  void SetMieKCoefficientW(Single AValue);
  Single PrimariesA() const { return Primaries().X; }
  void SetPrimariesA(Single AValue);
  Single PrimariesB() const { return Primaries().Y; }
  void SetPrimariesB(Single AValue);
  Single PrimariesC() const { return Primaries().Z; }
  void SetPrimariesC(Single AValue);

  // Loads APath + tag + AFileExt for the tags negz, posz, posy, negy, negx,
  // posx (in this order) into their faces through SetTexture.
  void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

  void RebuildMesh(bool AIsStatic) override;

  // The sky configuration: the material's whole record.
  TSkyBoxShaderData GetConfiguration() const { return Sky()->ShaderData(); }
  // Taken without the setters' clamps (only bounded for the GPU).
  void SetConfiguration(const TSkyBoxShaderData& AProps) { Sky()->SetShaderData(AProps); }
  std::unique_ptr<TJSONObject> ToJSON() const { return GetConfiguration().ToJSON(); }
  // The sky changes only when the whole object was read.
  void FromJSON(const TJSONObject* AJSON);
  // Compact UTF-8 JSON at the stream's position.
  void SaveToStream(TStream* AStream) const;
  void SaveToFile(const std::string& AFileName) const;
  // Reads from the stream's position to its end (ReadSkyConfiguration).
  void LoadFromStream(TStream* AStream);
  void LoadFromFile(const std::string& AFileName);

  // Uploads the faces to the cube map when one changed since the last
  // upload. Faces must be empty or square with a power-of-two side (else
  // the message of SetTexture, and nothing is uploaded) and all of one size
  // (else "All cubemap textures must have equal dimensions! ...", after the
  // faces before the offending one were uploaded).
  virtual void UpdateCubeMap();
  bool CubeMapUpdatePending() const { return FDoUpdateCubeMap; }
  // Whether the sky, drawn now in AContext (its camera, projection and
  // fog), gives every pixel of the picture one colour, AColour, with alpha
  // 0 and no emissive colour: a blank sky of one cube without
  // subdivisions whose fog is off, or linear and complete before the
  // nearest face; the near rectangle of the view inside the box and the
  // whole box before the far plane, so every pixel sees one face, from its
  // inside, which the sky's face culling draws. The colour has 8-bit
  // channels, so a target of 8 bits a channel takes the same value from a
  // clear as from the shader.
  bool FillsViewWithOneColour(TKorvaneContext* AContext, TAlphaColorF& AColour);

 protected:
  void Construct() override;
  void Render() override;
  virtual void CreateCubeMapFaces();
  virtual void DestroyCubeMapFaces();
  TBitmap* GetTexture(TKorvaneCubeMapFace AIndex) const { return FTextures[static_cast<size_t>(AIndex)]; }
  // Raises "Invalid skybox texture size! ..." unless AValue is square with
  // a power-of-two side; the face keeps its content then. While the sky box
  // is being read (a form, or the duplicator copying a sky box) the face
  // takes AValue as it is, an empty one too, as a form's faces are read:
  // UpdateCubeMap checks every face before any reaches the cube map.
  void SetTexture(TKorvaneCubeMapFace AIndex, TBitmap* AValue);

 private:
  TKorvaneSkyBoxMaterial* Sky() const { return FMaterial->SkyMaterial(); }
  void FaceChanged(TObject* ASender) { FDoUpdateCubeMap = true; }

  bool FDoUpdateCubeMap = false;
  std::array<TKorvaneTextureBitmap*, 6> FTextures{};
  TKorvaneSkyBoxMaterialSource* FMaterial = nullptr;
};

}  // namespace Korvane

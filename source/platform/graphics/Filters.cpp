/*
 * Runs image filters on the GPU. A filter holds named values and one input (another filter, a
 * texture or a bitmap), and draws a full-screen quad once per pass with that pass's pixel shader.
 * Render prepares the input first, because an upstream filter's size is known only once it has
 * rendered, then alternates between two render targets; Apply copies the last target into a
 * bitmap. One process-wide state keeps the registered classes and the live filters, which lets a
 * destroyed filter be unhooked from those that read it.
 */
#include "platform/graphics/Filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/graphics/Context3D.h"
#include "platform/graphics/Texture.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Format.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TFilter, "Korvane.Platform.Filters")

namespace {

// Filters holds plain pointers to live filters: Construct adds each one and BeforeDestruction
// takes it out, so an entry must not outlast its filter.
struct TFilterState {
  Integer Width = 0, Height = 0, CurrentContext = 0, ContextCount = 0;
  // Class -> category, in registration order.
  TDictionary<const TFilterClass*, std::string> Registry;
  std::vector<TFilter*> Filters;
};

TFilterState& State() {
  // A local static is built on the first call, so filter classes may register during static
  // initialization, whatever order the source files are initialized in.
  static TFilterState state;
  return state;
}

const char* const FilterVertexShaderName = "Korvane.Platform.Filter.VS";

// Positions go straight through as clip coordinates, so the quad needs no matrix; z is forced to 0
// and w to 1.
const char* const FilterVertexShaderCode = R"(#version 130
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec2 TEX0;
void main() {
  TEX0 = a_TexCoord0;
  gl_Position = vec4(a_Position.xy, 0.0, 1.0);
}
)";

// The full-screen quad: position (x, y, z), then TEX0; (0, 0) at the bottom
// left of the target.
struct TQuadVertex {
  // Five consecutive Singles; DrawPass relies on this order when it gives TexCoord0 an offset of
  // three Singles.
  Single X, Y, Z, U, V;
};
// The corners run counterclockwise from the bottom left, from -1 to 1 in clip space and 0 to 1 in
// texture space.
const TQuadVertex QuadVertices[4] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1}, {-1, 1, 0, 0, 1}};
// Two triangles that share the diagonal from vertex 0 to vertex 2.
const Word QuadIndices[6] = {0, 1, 2, 0, 2, 3};

const char* TypeName(TFilterValueType AType) {
  switch (AType) {
    case TFilterValueType::Float: return "Float";
    case TFilterValueType::Point: return "Point";
    case TFilterValueType::Color: return "Color";
    case TFilterValueType::Bitmap: return "Bitmap";
  }
  return "?";
}

const TContextClass* FilterContextClass() {
  const TContextClass* contextClass = TContextManager::DefaultContextClass();
  // Throws instead of returning null, so callers can use the result without a check.
  if (!contextClass || !contextClass->Valid()) throw EFilterException("Filters cannot render: no GPU context");
  return contextClass;
}

}  // namespace

// ---- values ----

TFilterValueRec TFilterValueRec::CreateFloat(const std::string& AName, const std::string& ADesc, Single ADefault,
                                             Single AMin, Single AMax) {
  // The bounds are only recorded with the value; SetValueAsFloat stores what it is given without
  // clamping to them.
  TFilterValueRec r;
  r.Name = AName;
  r.Desc = ADesc;
  r.ValueType = TFilterValueType::Float;
  r.Value.Float = ADefault;
  r.Min.Float = AMin;
  r.Max.Float = AMax;
  return r;
}

TFilterValueRec TFilterValueRec::CreatePoint(const std::string& AName, const std::string& ADesc, TPointF ADefault,
                                             TPointF AMin, TPointF AMax) {
  TFilterValueRec r;
  r.Name = AName;
  r.Desc = ADesc;
  r.ValueType = TFilterValueType::Point;
  r.Value.Point = ADefault;
  r.Min.Point = AMin;
  r.Max.Point = AMax;
  return r;
}

TFilterValueRec TFilterValueRec::CreateColor(const std::string& AName, const std::string& ADesc,
                                             TAlphaColor ADefault) {
  TFilterValueRec r;
  r.Name = AName;
  r.Desc = ADesc;
  r.ValueType = TFilterValueType::Color;
  r.Value.Color = ADefault;
  return r;
}

TFilterValueRec TFilterValueRec::CreateBitmap(const std::string& AName, const std::string& ADesc) {
  TFilterValueRec r;
  r.Name = AName;
  r.Desc = ADesc;
  r.ValueType = TFilterValueType::Bitmap;
  return r;
}

// ---- TFilter ----

void TFilter::Construct() {
  inherited::Construct();
  if (const TFilterClass* filterClass = FilterClass()) FValues = filterClass->FilterAttr().Values;
  // One slot per value, at the same index as in FValues; slots of values that are not bitmaps stay
  // null. DrawPass depends on the matching indexes.
  FBitmapTextures.assign(FValues.size(), nullptr);
  TFilterManager::AddFilter(this);
}

void TFilter::BeforeDestruction() {
  // Leaves the manager's list first, which also clears the input link of each filter that reads
  // from this one. The bitmap returned by Apply is freed here too, so it must not be used after
  // the filter is gone.
  TFilterManager::RemoveFilter(this);
  ReleaseTargets();
  FreeAndNil(FOutputBitmap);
  inherited::BeforeDestruction();
}

const TFilterValueRec& TFilter::ValueRec(const std::string& AName, TFilterValueType AType) const {
  for (const TFilterValueRec& rec : FValues) {
    // Names must match exactly, including case. The first record with the name decides: a wrong
    // type throws at once and the search does not go on.
    if (rec.Name != AName) continue;
    if (rec.ValueType != AType)
      throw EFilterException(Format("The filter value \"%s\" of %s is a %s, not a %s",
                                    {AName, ClassName(), TypeName(rec.ValueType), TypeName(AType)}));
    return rec;
  }
  throw EFilterException(Format("%s has no value \"%s\"", {ClassName(), AName}));
}

TFilterValueRec& TFilter::ValueRec(const std::string& AName, TFilterValueType AType) {
  // Reuses the const lookup with its checks; casting const away is valid because this overload
  // runs on a non-const filter.
  return const_cast<TFilterValueRec&>(static_cast<const TFilter*>(this)->ValueRec(AName, AType));
}

Single TFilter::ValueAsFloat(const std::string& AName) const {
  return ValueRec(AName, TFilterValueType::Float).Value.Float;
}
void TFilter::SetValueAsFloat(const std::string& AName, Single AValue) {
  ValueRec(AName, TFilterValueType::Float).Value.Float = AValue;
}
TPointF TFilter::ValueAsPoint(const std::string& AName) const {
  return ValueRec(AName, TFilterValueType::Point).Value.Point;
}
void TFilter::SetValueAsPoint(const std::string& AName, TPointF AValue) {
  ValueRec(AName, TFilterValueType::Point).Value.Point = AValue;
}
TAlphaColor TFilter::ValueAsColor(const std::string& AName) const {
  return ValueRec(AName, TFilterValueType::Color).Value.Color;
}
void TFilter::SetValueAsColor(const std::string& AName, TAlphaColor AValue) {
  ValueRec(AName, TFilterValueType::Color).Value.Color = AValue;
}
TBitmap* TFilter::ValueAsBitmap(const std::string& AName) const {
  return ValueRec(AName, TFilterValueType::Bitmap).Value.Bitmap;
}
void TFilter::SetValueAsBitmap(const std::string& AName, TBitmap* AValue) {
  // Only the pointer is kept, so the bitmap must stay alive as long as a render may use it. Its
  // pixels are read again in every pass, so later changes to them show in the next render.
  ValueRec(AName, TFilterValueType::Bitmap).Value.Bitmap = AValue;
}

void TFilter::SetInput(TTexture* AValue) {
  FInput = AValue;
  // Texture and bitmap inputs replace each other, but setting null clears only its own kind. An
  // input filter is left in place and takes precedence over both.
  if (AValue) FInputBitmap = nullptr;
}

void TFilter::SetInputBitmap(TBitmap* AValue) {
  FInputBitmap = AValue;
  if (AValue) FInput = nullptr;
}

void TFilter::SetInputFilter(TFilter* AValue) {
  // Walks upstream from the new input. If A already reads from B, giving A to B as input reaches B
  // and throws, since rendering would otherwise come back to itself. The old input survives the
  // exception; null skips the loop and just clears the link.
  for (TFilter* f = AValue; f; f = f->FInputFilter)
    if (f == this) throw EFilterException(Format("%s cannot take its own output as input", {ClassName()}));
  FInputFilter = AValue;
}

TSize TFilter::InputSize() const {
  // For an input filter this is the size of its latest render, zero before the first, so Render
  // calls PrepareInput before asking. The order of the three sources must match PrepareInput, or
  // size and texture would come from different inputs.
  if (FInputFilter) return FInputFilter->FOutputSize;
  if (TTexture* input = FInput) return TSize::Create(input->Width(), input->Height());
  if (TBitmap* input = FInputBitmap) return TSize::Create(input->Width(), input->Height());
  return {};
}

Integer TFilter::OutputSide(double AValue) {
  // NaN is tested by name because it fails both comparisons and would reach the integer
  // conversion. Examples: -3 gives 0, 3.7 gives 4, and 1e12 gives INT_MAX, which Render then
  // rejects as larger than a texture can be.
  if (std::isnan(AValue) || AValue <= 0) return 0;
  if (AValue >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<Integer>(Round(AValue));
}

TContextShader* TFilter::FilterVertexShader() {
  // Registered on first use and then found by name, so all filters share one vertex shader.
  if (TContextShader* shader = TShaderManager::GetShader(FilterVertexShaderName)) return shader;
  const std::string code(FilterVertexShaderCode);
  return TShaderManager::RegisterShaderFromData(
      FilterVertexShaderName, TContextShaderKind::VertexShader, code,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(code.begin(), code.end()), {})});
}

TContextShader* TFilter::FilterShader(const std::string& AName, const std::string& AGLSL,
                                      const TContextShaderVariables& AVariables) {
  // The name alone is the key: a second call with the same name gets the shader already
  // registered, and its GLSL text and variables are ignored. Different code needs a different
  // name.
  if (TContextShader* shader = TShaderManager::GetShader(AName)) return shader;
  return TShaderManager::RegisterShaderFromData(
      AName, TContextShaderKind::PixelShader, AGLSL,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(AGLSL.begin(), AGLSL.end()),
                                    AVariables)});
}

void TFilter::LoadShaders() {
  TContext3D* context = FContext;
  // FContext is set only while Render draws its passes; outside that there is nothing to load
  // into.
  if (!context) return;
  // A pass with no entry in FShaders gets a null pixel shader instead of reading past the end.
  context->SetShaders(FilterVertexShader(),
                      FPass >= 0 && FPass < static_cast<Integer>(FShaders.size()) ? FShaders[FPass] : nullptr);
  const TSize input = InputSize();
  const bool flipped = context->ContextClass()->Style().Contains(TContextStyle::RenderTargetFlipped);
  for (const TFilterValueRec& rec : FValues) {
    switch (rec.ValueType) {
      case TFilterValueType::Float: context->SetShaderVariable(rec.Name, rec.Value.Float); break;
      case TFilterValueType::Point:
        // Points are given in input pixels from the top left and become fractions of the input
        // size. With a 200 x 100 input, (50, 25) becomes (0.25, 0.75) on a flipped target and
        // (0.25, 0.25) otherwise. An empty input skips this and avoids dividing by zero.
        if (input.cx > 0 && input.cy > 0) {
          const Single w = static_cast<Single>(input.cx), h = static_cast<Single>(input.cy);
          const TPointF p = rec.Value.Point;
          context->SetShaderVariable(rec.Name, TVector3D{p.X / w, flipped ? (h - p.Y) / h : p.Y / h, 0, 0});
        }
        break;
      case TFilterValueType::Color: context->SetShaderVariable(rec.Name, rec.Value.Color); break;
      // DrawPass sets these, as it has the texture slot that belongs to the value.
      case TFilterValueType::Bitmap: break;
    }
  }
}

TTexture* TFilter::Upload(TBitmap* ABitmap, TTexture*& ATexture) {
  if (!ABitmap || ABitmap->IsEmpty()) return nullptr;
  if (ABitmap->PixelFormat() != TPixelFormat::BGRA)
    throw EFilterException(Format("%s takes BGRA bitmaps only", {ClassName()}));
  const Integer w = ABitmap->Width(), h = ABitmap->Height();
  const TTextureFilter sampling = FAntiAlise ? TTextureFilter::Linear : TTextureFilter::Nearest;
  // The cached texture is reused only while size and sampling still fit. Testing the min filter is
  // enough, because both filters are set together below.
  if (ATexture && (ATexture->MinFilter() != sampling || ATexture->Width() != w || ATexture->Height() != h))
    FreeAndNil(ATexture);
  if (!ATexture) {
    ATexture = TTexture::Create();
    ATexture->SetStyle({TTextureStyle::Dynamic});
    ATexture->SetMinFilter(sampling);
    ATexture->SetMagFilter(sampling);
    ATexture->SetSize(w, h);
  }
  // The rows bottom first, as the render targets hold them.
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) throw EFilterException(Format("%s: the bitmap is in use", {ClassName()}));
  // Widened to size_t before multiplying, so a large bitmap does not overflow Integer.
  std::vector<Byte> rows(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const size_t line = static_cast<size_t>(w) * 4;
  // With h = 3, source row 0 lands in row 2 and row 2 in row 0. Copying line by line also drops
  // any padding in the bitmap's pitch, so the upload can use w * 4.
  for (Integer y = 0; y < h; ++y)
    std::memcpy(rows.data() + static_cast<size_t>(h - 1 - y) * line, data.GetScanline(y), line);
  ABitmap->Unmap(data);
  ATexture->UpdateTexture(rows.data(), static_cast<Integer>(line));
  return ATexture;
}

TTexture* TFilter::PrepareInput() {
  // Renders the whole upstream chain recursively. The texture still belongs to the input filter,
  // which may replace or free it later.
  if (FInputFilter) return FInputFilter->Render();
  if (TTexture* input = FInput) return input->IsEmpty() ? nullptr : input;
  if (TBitmap* input = FInputBitmap) return Upload(input, FInputTexture);
  return nullptr;
}

TFilter::TTarget& TFilter::Target(Integer AIndex, Integer AWidth, Integer AHeight) {
  TTarget& target = FTargets[AIndex];
  const TTextureFilter sampling = FAntiAlise ? TTextureFilter::Linear : TTextureFilter::Nearest;
  // Rebuilds the pair when size or sampling changes; the context is bound to its texture, so
  // neither is replaced alone.
  if (target.Texture && (target.Texture->Width() != AWidth || target.Texture->Height() != AHeight ||
                         target.Texture->MinFilter() != sampling))
    FreeTarget(target);
  if (!target.Texture) {
    target.Texture = TTexture::Create();
    target.Texture->SetStyle({TTextureStyle::RenderTarget});
    target.Texture->SetPixelFormat(TPixelFormat::RGBA);
    target.Texture->SetMinFilter(sampling);
    target.Texture->SetMagFilter(sampling);
    target.Texture->SetSize(AWidth, AHeight);
    target.Context = TContextManager::CreateFromTexture(target.Texture, TMultisample::None, false);
  }
  return target;
}

void TFilter::FreeTarget(TTarget& ATarget) {
  // The context goes first because it renders into the texture.
  FreeAndNil(ATarget.Context);
  FreeAndNil(ATarget.Texture);
}

void TFilter::ReleaseTargets() {
  // Frees only what the next Render can build again; textures returned by earlier renders become
  // invalid. The output bitmap is kept.
  for (TTarget& target : FTargets) FreeTarget(target);
  FreeAndNil(FInputTexture);
  for (TTexture*& texture : FBitmapTextures) FreeAndNil(texture);
}

void TFilter::DrawPass(TTexture* APassInput, TTexture* AOriginal) {
  TContext3D* context = FContext;
  if (!context->BeginScene()) throw EFilterException(Format("%s: the filter context cannot render", {ClassName()}));
  try {
    // Sets each state the quad depends on, so that no depth, stencil, scissor, blend or culling
    // setting can hide or mix its pixels.
    for (TContextState state : {TContextState::csZTestOff, TContextState::csZWriteOff,
                                TContextState::csAlphaBlendOff, TContextState::csStencilOff,
                                TContextState::csScissorOff, TContextState::csColorWriteOn,
                                TContextState::csAllFace})
      context->SetContextState(state);
    context->Clear({TClearTarget::Color}, 0, 1, 0);
    LoadShaders();
    // Input is the previous pass's result and Original the filter's own input; in pass 0 both are
    // the same texture.
    context->SetShaderVariable("Input", APassInput);
    context->SetShaderVariable("Original", AOriginal);
    for (size_t i = 0; i < FValues.size(); ++i)
      if (TBitmap* bitmap = FValues[i].Value.Bitmap; FValues[i].ValueType == TFilterValueType::Bitmap && bitmap)
        if (TTexture* texture = Upload(bitmap, FBitmapTextures[i]))
          context->SetShaderVariable(FValues[i].Name, texture);
    const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0},
                                         {TVertexFormat::TexCoord0, static_cast<Integer>(3 * sizeof(Single))}};
    context->DrawPrimitives(TPrimitivesKind::Triangles, QuadVertices, QuadIndices, declaration,
                            static_cast<Integer>(sizeof(TQuadVertex)), 4, static_cast<Integer>(sizeof(Word)), 6,
                            nullptr, 1);
  } catch (...) {
    // Closes the scene before passing the exception on, so BeginScene stays paired with EndScene.
    context->EndScene();
    throw;
  }
  context->EndScene();
}

TTexture* TFilter::Render() {
  // Thrown before the guard exists, so a nested call does not clear the flag of the render already
  // running.
  if (FRendering) throw EFilterException(Format("%s is already rendering", {ClassName()}));
  FRendering = true;
  const TFinally guard([this] {
    FRendering = false;
    FContext = nullptr;
  });
  // Reset first, so a render that returns null early reports an empty size to filters that read
  // this one.
  FOutputSize = {};
  TTexture* input = PrepareInput();
  const TSize inputSize = InputSize();
  if (!input || inputSize.cx <= 0 || inputSize.cy <= 0) return nullptr;
  Integer w = inputSize.cx, h = inputSize.cy;
  // Starts from the input size, and CalcSize may change both sides; a side of zero or less means
  // no output, not an error.
  CalcSize(w, h);
  if (w <= 0 || h <= 0) return nullptr;
  const Integer maxSize = FilterContextClass()->MaxTextureSize();
  if (w > maxSize || h > maxSize)
    throw EFilterException(
        Format("%s: the output of %d x %d exceeds the largest texture (%d)", {ClassName(), w, h, maxSize}));
  FOutputSize = TSize::Create(w, h);
  TTexture* passInput = input;
  FPassCount = std::max<Integer>(FPassCount, 1);
  for (FPass = 0; FPass < FPassCount; ++FPass) {
    // Pass 0 draws into target 0, pass 1 reads 0 and draws into 1, pass 2 reads 1 and draws into 0
    // again. No pass samples the texture it draws into, and two targets serve any number of
    // passes.
    TTarget& target = Target(FPass % 2, w, h);
    FContext = target.Context;
    DrawPass(passInput, input);
    passInput = target.Texture;
  }
  FPass = 0;
  return passInput;
}

TBitmap* TFilter::Apply() {
  // The filter owns this bitmap and reuses it: callers must not free it, and the next Apply
  // overwrites it.
  if (!FOutputBitmap) FOutputBitmap = TBitmap::Create();
  TTexture* output = Render();
  if (!output) {
    FOutputBitmap->SetSize(0, 0);
    return FOutputBitmap;
  }
  if (FOutputSize.cx > MaxBitmapSize || FOutputSize.cy > MaxBitmapSize) {
    // Emptied before throwing, so an earlier result is not mistaken for this one.
    FOutputBitmap->SetSize(0, 0);
    throw EFilterException(Format("%s: the output of %d x %d exceeds the largest bitmap (%d)",
                                  {ClassName(), FOutputSize.cx, FOutputSize.cy, MaxBitmapSize}));
  }
  FOutputBitmap->SetSize(FOutputSize.cx, FOutputSize.cy);
  // The target of the last pass, by the same rule as in Render: three passes end in target 0, two
  // in target 1. Render has already raised FPassCount to at least 1, so the index is not negative.
  FTargets[(FPassCount - 1) % 2].Context->CopyToBitmap(FOutputBitmap,
                                                       TRect::Create(0, 0, FOutputSize.cx, FOutputSize.cy));
  return FOutputBitmap;
}

// ---- TFilterManager ----

void TFilterManager::ResizeContext(Integer AWidth, Integer AHeight) {
  State().Width = std::max(AWidth, 0);
  State().Height = std::max(AHeight, 0);
}
Integer TFilterManager::ContextWidth() { return State().Width; }
Integer TFilterManager::ContextHeight() { return State().Height; }
Integer TFilterManager::CurrentContextIndex() { return State().CurrentContext; }
void TFilterManager::SetCurrentContextIndex(Integer AValue) { State().CurrentContext = AValue; }
Integer TFilterManager::ContextCount() { return State().ContextCount; }
void TFilterManager::SetContextCount(Integer AValue) { State().ContextCount = std::max(AValue, 0); }

void TFilterManager::UnInitialize() {
  // A filter that is rendering keeps its targets, since they are in use. The others stay listed
  // and build new ones at their next Render, but class lookups find nothing until classes are
  // registered again.
  for (TFilter* filter : State().Filters)
    if (!filter->FRendering) filter->ReleaseTargets();
  State().Registry.Clear();
}

void TFilterManager::RegisterFilter(const std::string& ACategory, const TFilterClass* AClass) {
  if (!AClass) throw EArgumentNilException("RegisterFilter: no filter class");
  State().Registry.Add(AClass, ACategory);
}

std::vector<std::string> TFilterManager::FilterCategories() {
  std::vector<std::string> result;
  // Each category appears once, at the place of its first registered class.
  for (const auto& pair : State().Registry)
    if (std::find(result.begin(), result.end(), pair.Value) == result.end()) result.push_back(pair.Value);
  return result;
}

std::vector<const TFilterClass*> TFilterManager::FilterClassesByCategory(const std::string& ACategory) {
  std::vector<const TFilterClass*> result;
  for (const auto& pair : State().Registry)
    if (pair.Value == ACategory) result.push_back(pair.Key);
  return result;
}

const TFilterClass* TFilterManager::FilterClassByName(const std::string& AName) {
  // Compares the name in the filter's attribute, not the C++ class name; if two classes share it,
  // the one registered first wins.
  for (const auto& pair : State().Registry)
    if (pair.Key->FilterAttr().Name == AName) return pair.Key;
  return nullptr;
}

Integer TFilterManager::FilterClassCount() { return State().Registry.Count(); }

void TFilterManager::AddFilter(TFilter* AFilter) { State().Filters.push_back(AFilter); }

void TFilterManager::RemoveFilter(TFilter* AFilter) {
  std::vector<TFilter*>& filters = State().Filters;
  // Does nothing if the filter is not listed.
  filters.erase(std::remove(filters.begin(), filters.end(), AFilter), filters.end());
  // Filters that read the removed one lose that link instead of keeping a dangling pointer; they
  // fall back to their own texture or bitmap input, if one is set.
  for (TFilter* filter : filters)
    if (filter->FInputFilter == AFilter) filter->FInputFilter = nullptr;
}

}  // namespace Korvane::Platform

// Image filters and their manager.
//
// A filter declares named values (floats, points, colours, bitmaps) and
// renders one or more passes of a full-screen fragment shader over its input
// texture. Each pass reads the previous pass's output as "Input" (pass 0 the
// filter's input); the filter's input is also bound as "Original", and every
// Bitmap value on the texture variable of its name. Passes render into RGBA8
// textures of the output size, which the filter owns, so values outside
// [0, 1] clamp between passes. A filter may take its input from another
// filter (InputFilter), whose output it renders first.
//
// Orientation: the render targets hold images with their bottom row first,
// as GL renders them; TEX0 runs from (0, 0) at the output's bottom left to
// (1, 1) at its top right, and a texture coordinate (0, 0) is the input's
// bottom left as well. Bitmaps handed to a filter are uploaded that way
// (rows reversed); a texture given as input must already be (an upstream
// filter's output, a render target). The result is read back upright.
//
// Every filter class has a descriptor (TFilterClass) that answers its
// FilterAttr and makes instances; the filter manager keeps the registry of
// descriptors by category. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Shaders.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/Kept.h"

namespace Korvane::Platform {

class TContext3D;
class TTexture;
class TFilter;

KORVANE_DECLARE_EXCEPTION(EFilterException, Exception);

enum class TFilterValueType { Float, Point, Color, Bitmap };
KORVANE_ENUM(TFilterValueType, "Float", "Point", "Color", "Bitmap")

// A value of one of the four types; the member of the value's type counts.
struct TFilterValue {
  Single Float = 0;
  TPointF Point;
  TAlphaColor Color = 0;
  TKept<TBitmap> Bitmap;  // not owned: none once it was freed
};

// A declared value: name, description, type, and the default (in a filter:
// the current value), minimum and maximum.
struct TFilterValueRec {
  std::string Name;
  std::string Desc;
  TFilterValueType ValueType = TFilterValueType::Float;
  TFilterValue Value;
  TFilterValue Min;
  TFilterValue Max;

  static TFilterValueRec CreateFloat(const std::string& AName, const std::string& ADesc, Single ADefault,
                                     Single AMin, Single AMax);
  static TFilterValueRec CreatePoint(const std::string& AName, const std::string& ADesc, TPointF ADefault,
                                     TPointF AMin, TPointF AMax);
  // Minimum and maximum 0.
  static TFilterValueRec CreateColor(const std::string& AName, const std::string& ADesc, TAlphaColor ADefault);
  // No default (nullptr).
  static TFilterValueRec CreateBitmap(const std::string& AName, const std::string& ADesc);
};
using TFilterValueRecArray = std::vector<TFilterValueRec>;

// What FilterAttr answers: the filter's name, description and values.
struct TFilterRec {
  std::string Name;
  std::string Desc;
  TFilterValueRecArray Values;
};

// The descriptor of a filter class: one object per class, living for the
// whole process (FilterClassOf).
class TFilterClass {
 public:
  virtual ~TFilterClass() = default;
  virtual TClass ClassType() const = 0;
  const std::string& ClassName() const { return ClassType()->ClassName(); }
  virtual TFilterRec FilterAttr() const = 0;
  // A new filter of the class (the caller frees it).
  virtual TFilter* CreateFilter() const = 0;
};

template <class T>
class TFilterClassOf : public TFilterClass {
 public:
  TClass ClassType() const override { return T::ClassInfo(); }
  TFilterRec FilterAttr() const override { return T::FilterAttr(); }
  TFilter* CreateFilter() const override { return T::Create(); }
};

// The descriptor of filter class T (T has a static FilterAttr()).
template <class T>
const TFilterClass* FilterClassOf() {
  static const TFilterClassOf<T> descriptor;
  return &descriptor;
}

// The base of every filter. A subclass answers FilterClass() with its
// descriptor, sets its fields and shaders in Construct (after the base's,
// which fills FValues from FilterAttr), and overrides the output-size step
// (CalcSize) and the shader-loading step (LoadShaders) as it needs.
class TFilter : public TObject {
  KORVANE_CLASS(TFilter, TObject)
 public:
  TFilter() = default;

  // The base declares nothing.
  static TFilterRec FilterAttr() { return {}; }
  // This object's class descriptor; nullptr for the base.
  virtual const TFilterClass* FilterClass() const { return nullptr; }

  // The values by name. An unknown name, or one of another type, raises
  // EFilterException.
  const TFilterValueRecArray& Values() const { return FValues; }
  Single ValueAsFloat(const std::string& AName) const;
  void SetValueAsFloat(const std::string& AName, Single AValue);
  TPointF ValueAsPoint(const std::string& AName) const;
  void SetValueAsPoint(const std::string& AName, TPointF AValue);
  TAlphaColor ValueAsColor(const std::string& AName) const;
  void SetValueAsColor(const std::string& AName, TAlphaColor AValue);
  // The bitmap is not owned; it must live while the filter renders.
  TBitmap* ValueAsBitmap(const std::string& AName) const;
  void SetValueAsBitmap(const std::string& AName, TBitmap* AValue);

  // The input: a texture (bottom row first, not owned), or a bitmap
  // (uploaded when the filter renders, not owned); setting one clears the
  // other. An input filter takes precedence over both; a chain that would
  // lead back to this filter raises EFilterException. A freed input filter
  // leaves the filters that used it.
  TTexture* Input() const { return FInput; }
  void SetInput(TTexture* AValue);
  TBitmap* InputBitmap() const { return FInputBitmap; }
  void SetInputBitmap(TBitmap* AValue);
  TFilter* InputFilter() const { return FInputFilter; }
  void SetInputFilter(TFilter* AValue);

  // The input's size: the input filter's output size, else the input
  // texture's or bitmap's, else (0, 0).
  TSize InputSize() const;
  // The size of the last output (0 x 0 before the first and for an empty
  // result).
  TSize OutputSize() const { return FOutputSize; }
  Integer PassCount() const { return FPassCount; }

  // Renders every pass and returns the output texture (owned by the filter,
  // valid until it renders again or is freed); nullptr when the result is
  // empty (an empty input, or an output side of 0), in which case nothing
  // is drawn. An output side above the context class's MaxTextureSize
  // raises EFilterException before anything is allocated, as does a
  // missing GPU context.
  TTexture* Render();
  // Renders and reads the output back into the filter's bitmap (empty for
  // an empty result). A side above MaxBitmapSize raises EFilterException
  // before rendering.
  TBitmap* Apply();

  // Frees the render targets and the uploaded textures (made again by the
  // next render).
  void ReleaseTargets();

  void BeforeDestruction() override;

  // The vertex shader of every filter pass: a_Position and a_TexCoord0
  // (passed on as TEX0) over a full-screen quad.
  static TContextShader* FilterVertexShader();
  // The pixel shader registered under AName; registered with AGLSL and
  // AVariables on first use. Shared by every filter of the process and
  // never freed by one.
  static TContextShader* FilterShader(const std::string& AName, const std::string& AGLSL,
                                      const TContextShaderVariables& AVariables);
  // A side of an output size from a computed value: rounded to the nearest
  // integer (halves to even); NaN and values not above 0 give 0, values too
  // large for an Integer give MaxInt.
  static Integer OutputSide(double AValue);

 protected:
  // Fills FValues with FilterAttr's values.
  void Construct() override;
  // The output-size step: given the input size, sets the output size. The
  // base keeps the input size.
  virtual void CalcSize(Integer& AWidth, Integer& AHeight) {}
  // The shader-loading step, run before each pass is drawn: sets the
  // filter vertex shader with FShaders[FPass] and passes every declared
  // value to the uniform of its name: a Float v as (v, v, v, v); a Point in
  // pixels divided by the input size (its y as (height - y) / height under
  // RenderTargetFlipped), only while both input sides are positive; a
  // Color as (R, G, B, A) / 255. Bitmap values are bound by Render.
  virtual void LoadShaders();
  // The context of the pass being rendered (nullptr outside a pass).
  TContext3D* FilterContext() const { return FContext; }

  TFilterValueRecArray FValues;
  TKept<TTexture> FInput;  // the user's: none once it was freed
  TFilter* FInputFilter = nullptr;
  TSize FOutputSize;
  std::string FNeedInternalSecondTex;
  bool FAntiAlise = false;
  std::vector<TContextShader*> FShaders;
  Integer FPass = 0;
  Integer FPassCount = 1;

 private:
  friend class TFilterManager;
  struct TTarget {
    TTexture* Texture = nullptr;
    TContext3D* Context = nullptr;
  };
  TFilterValueRec& ValueRec(const std::string& AName, TFilterValueType AType);
  const TFilterValueRec& ValueRec(const std::string& AName, TFilterValueType AType) const;
  TTarget& Target(Integer AIndex, Integer AWidth, Integer AHeight);
  void FreeTarget(TTarget& ATarget);
  // The input texture for this render (the input filter rendered first).
  TTexture* PrepareInput();
  TTexture* Upload(TBitmap* ABitmap, TTexture*& ATexture);
  void DrawPass(TTexture* APassInput, TTexture* AOriginal);

  TKept<TBitmap> FInputBitmap;  // the user's: none once it was freed
  TTarget FTargets[2];
  TTexture* FInputTexture = nullptr;              // uploaded from FInputBitmap
  std::vector<TTexture*> FBitmapTextures;          // uploaded Bitmap values, by value index
  TBitmap* FOutputBitmap = nullptr;
  TContext3D* FContext = nullptr;
  bool FRendering = false;
};

// The registry of filter classes and the filter context's size.
class TFilterManager {
 public:
  // The size of the filter context; negative sizes count as 0.
  static void ResizeContext(Integer AWidth, Integer AHeight);
  static Integer ContextWidth();
  static Integer ContextHeight();
  static Integer CurrentContextIndex();
  static void SetCurrentContextIndex(Integer AValue);
  static Integer ContextCount();
  static void SetContextCount(Integer AValue);

  // Frees the filter contexts (the render targets of every live filter,
  // made again when it next renders) and empties the registry.
  static void UnInitialize();
  // Registers AClass under ACategory; a class registered already raises
  // EListError "Duplicates not allowed".
  static void RegisterFilter(const std::string& ACategory, const TFilterClass* AClass);
  // The categories in the order of their first registration.
  static std::vector<std::string> FilterCategories();
  // The classes of a category in registration order.
  static std::vector<const TFilterClass*> FilterClassesByCategory(const std::string& ACategory);
  // The class whose FilterAttr name is AName (exact), nullptr when none.
  static const TFilterClass* FilterClassByName(const std::string& AName);
  static Integer FilterClassCount();

 private:
  // Live filters announce themselves: UnInitialize frees their targets, and
  // a freed one leaves the chains that used it.
  friend class TFilter;
  static void AddFilter(TFilter* AFilter);
  static void RemoveFilter(TFilter* AFilter);
};

}  // namespace Korvane::Platform

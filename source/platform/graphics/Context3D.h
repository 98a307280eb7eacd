// The 3D context: the base of every GPU context, its class descriptor, and
// the context manager that knows the registered context classes.
//
// TContext3D keeps what every context shares: size and scale, the texture it
// renders into (or the window it belongs to), the scene bracket with its
// counts, the recorded context states, the model, camera and projection
// matrices, picking, the light list, and the primitive drawing that ends in
// DoDrawPrimitivesBatch. What touches the GPU is in the protected Do...
// operations, which do nothing here and which a context class overrides.
//
// Construction runs in two phases (Object.h): the C++ constructor stores the
// arguments, Construct() then runs InitContext and CreateBuffer, so both
// reach the subclass's overrides. Freeing runs FreeBuffer first.
//
// Class-level behaviour (whether the class can work at all, its limits, how
// it makes, fills and frees textures and shaders) lives in a descriptor per
// context class, a TContextClass. The manager holds the descriptors; the
// default one serves textures, texture bitmaps and shaders. Without a
// registered class the platform's own OpenGL context class is the default.
//
// Matrices follow the row-vector convention of Types3D.h: a point p of the
// model goes to clip space as p * Model * Camera * Projection.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Colors.h"
#include "platform/objects/Containers.h"
#include "platform/graphics/MeshData.h"
#include "platform/objects/Object.h"
#include "platform/graphics/Shaders.h"
#include "platform/graphics/Texture.h"
#include "platform/graphics/Types3D.h"

namespace Korvane::Platform {

class TWindowHandle;
class TMaterial;
class TContext3D;

KORVANE_DECLARE_EXCEPTION(EContext3DException, Exception);

// The platform's own texts of context failures (German resource strings).
inline constexpr const char* SErrorInContextMethod = "Fehler im Kontext: Methode='%s'.";
inline constexpr const char* SContextShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";
inline constexpr const char* SCannotActivateShaderProgram =
    "Schattiererprogramm für '%s' kann nicht aktiviert werden.";
inline constexpr const char* SCannotCreateShader = "Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotCreateVertexShader = "Vertex-Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotCreatePixelShader = "Pixel-Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotCreateTexture = "Textur für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotUploadTexture = "Pixel-Daten können nicht für '%s' zu Textur hochgeladen werden.";

enum class TMultisample { None, TwoSamples, FourSamples };
KORVANE_ENUM(TMultisample, "None", "TwoSamples", "FourSamples")

// The context states, in their fixed order. The pairs (and the three face
// states) exclude one another: setting one makes the others not current.
enum class TContextState {
  cs2DScene,
  cs3DScene,
  csZTestOn,
  csZTestOff,
  csZWriteOn,
  csZWriteOff,
  csAlphaBlendOn,
  csAlphaBlendOff,
  csStencilOn,
  csStencilOff,
  csColorWriteOn,
  csColorWriteOff,
  csScissorOn,
  csScissorOff,
  csFrontFace,
  csBackFace,
  csAllFace
};
KORVANE_ENUM(TContextState, "cs2DScene", "cs3DScene", "csZTestOn", "csZTestOff", "csZWriteOn", "csZWriteOff",
             "csAlphaBlendOn", "csAlphaBlendOff", "csStencilOn", "csStencilOff", "csColorWriteOn",
             "csColorWriteOff", "csScissorOn", "csScissorOff", "csFrontFace", "csBackFace", "csAllFace")
using TContextStates = TSet<TContextState>;
inline constexpr int ContextStateCount = 17;

enum class TClearTarget { Color, Depth, Stencil };
using TClearTargets = TSet<TClearTarget>;

enum class TStencilOp { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TPrimitivesKind { Points, Lines, Triangles };

enum class TContextStyle { RenderTargetFlipped, Fragile };
using TContextStyles = TSet<TContextStyle>;

enum class TIndexBufferSupport { Unknown, Int16, Int32 };

// Camera: through the camera and projection matrices; Screen: pixels of the
// context with y downwards.
enum class TProjection { Camera, Screen };
KORVANE_ENUM(TProjection, "Camera", "Screen")

enum class TLightType { Directional, Point, Spot };
KORVANE_ENUM(TLightType, "Directional", "Point", "Spot")

struct TLightDescription {
  bool Enabled = true;
  TAlphaColor Color = 0xFFFFFFFF;
  TLightType LightType = TLightType::Directional;
  Single SpotCutOff = 180;
  Single SpotExponent = 0;
  TPoint3D Position;
  TPoint3D Direction{0, 0, 1};

  static TLightDescription Create(bool AEnabled, TAlphaColor AColor, TLightType ALightType, Single ASpotCutOff,
                                  Single ASpotExponent, const TPoint3D& APosition, const TPoint3D& ADirection) {
    return {AEnabled, AColor, ALightType, ASpotCutOff, ASpotExponent, APosition, ADirection};
  }
};
using TLightDescriptionList = TList<TLightDescription>;

// The descriptor of a context class: its class-level operations. One object
// per class, living for the whole process; descriptors of derived context
// classes derive from their parent's descriptor. TContextClassOf adds the
// class identity and the two constructors.
class TContextClass {
 public:
  virtual ~TContextClass() = default;

  // The context class itself.
  virtual TClass ClassType() const = 0;
  const std::string& ClassName() const;

  // Makes a context of this class; EAbstractError for a class that cannot be
  // made.
  virtual TContext3D* CreateFromWindow(TWindowHandle* AParent, Integer AWidth, Integer AHeight,
                                       TMultisample AMultisample, bool ADepthStencil) const = 0;
  virtual TContext3D* CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                        bool ADepthStencil) const = 0;

  // Whether the class can work (its GPU context can be had). The base: false.
  virtual bool Valid() const { return false; }
  virtual Integer MaxLightCount() const { return 8; }
  virtual Integer MaxTextureSize() const { return 0; }
  virtual Integer TextureUnitCount() const { return 0; }
  virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
  virtual TContextStyles Style() const { return {}; }
  virtual TIndexBufferSupport IndexBufferSupport() const { return TIndexBufferSupport::Int16; }

  // Texture storage: make the GPU object of ATexture (handing its handle over
  // through ITextureAccess), upload pixels of its format with rows APitch
  // bytes apart, free it. The base does nothing.
  virtual void DoInitializeTexture(TTexture* ATexture) const {}
  virtual void DoFinalizeTexture(TTexture* ATexture) const {}
  virtual void DoUpdateTexture(TTexture* ATexture, const void* ABits, Integer APitch) const {}
  // Shaders: compile AShader's source for the class's language into its
  // handle, and release it. The base does nothing.
  virtual void DoInitializeShader(TContextShader* AShader) const {}
  virtual void DoFinalizeShader(TContextShader* AShader) const {}

  // A texture holding ABitmap's pixels: a texture bitmap's own texture, else
  // a new texture from DoBitmapToTexture that the caller frees. nullptr for
  // nullptr or an empty bitmap.
  TTexture* BitmapToTexture(TBitmap* ABitmap) const;
  // A new texture assigned from ABitmap. The base makes a TTexture.
  virtual TTexture* DoBitmapToTexture(TBitmap* ABitmap) const;
};

// The descriptor of context class TContext, derived from the descriptor
// class TBase (the parent's).
template <class TContext, class TBase = TContextClass>
class TContextClassOf : public TBase {
 public:
  using TBase::TBase;
  TClass ClassType() const override { return TContext::ClassInfo(); }
  TContext3D* CreateFromWindow(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                               bool ADepthStencil) const override {
    if constexpr (!std::is_abstract_v<TContext> &&
                  std::is_constructible_v<TContext, TWindowHandle*, Integer, Integer, TMultisample, bool>)
      return TContext::Create(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    else
      AbstractError(TContext::ClassInfo()->ClassName(), "CreateFromWindow");
  }
  TContext3D* CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) const override {
    if constexpr (!std::is_abstract_v<TContext> &&
                  std::is_constructible_v<TContext, TTexture*, TMultisample, bool>)
      return TContext::Create(ATexture, AMultisample, ADepthStencil);
    else
      AbstractError(TContext::ClassInfo()->ClassName(), "CreateFromTexture");
  }
};

class TContext3D : public TObject {
  KORVANE_CLASS(TContext3D, TObject)
 public:
  // A context drawing into the window AParent (its client area is AWidth x
  // AHeight).
  TContext3D(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
             bool ADepthStencil);
  // A context rendering into ATexture (its size and scale are the texture's).
  TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

  // The descriptor of this object's class: the one registered for its class
  // or its nearest registered ancestor, else a descriptor that answers the
  // base's defaults.
  virtual const TContextClass* ContextClass() const;

  TWindowHandle* Parent() const { return FParent; }
  TTexture* Texture() const { return FTexture; }
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  Single Scale() const { return FScale; }
  TMultisample Multisample() const { return FMultisample; }
  bool DepthStencil() const { return FDepthStencil; }
  // Changes the size (DoResize follows when it differs).
  void SetSize(Integer AWidth, Integer AHeight);
  void SetScale(Single AValue);

  // The scene bracket. BeginScene opens the scene on the first call
  // (DoBeginScene; false when that refuses) and counts nested calls;
  // EndScene closes it on the last (DoEndScene).
  bool BeginScene();
  void EndScene();
  Integer BeginSceneCount() const { return FBeginSceneCount; }
  // The number of contexts with an open scene, process-wide.
  static Integer GlobalBeginSceneCount();

  // Context states: recorded, then applied (DoSetContextState).
  void SetContextState(TContextState AState);
  // The states recorded as current, at most one of each pair.
  TContextStates CurrentStates() const;
  // The states in the order they were set since InitContext (each state at
  // the place it was last set).
  const std::vector<TContextState>& StateHistory() const { return FStateHistory; }
  // Takes over AContext's render state: its recorded context states
  // (applied here in the order it set them), model, camera and projection
  // matrices, angle of view, opacity and lights. Size, target and scene
  // bracket stay this context's own.
  void SetStateFromContext(TContext3D* AContext);
  // Saves the recorded states; PopContextStates restores and applies them.
  void PushContextStates();
  void PopContextStates();

  void Clear(TClearTargets ATargets, TAlphaColor AColor, Single ADepth, Cardinal AStencil);
  // Colour, depth (1) and stencil (0).
  void Clear(TAlphaColor AColor);
  void SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass);
  void SetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask);
  void SetScissorRect(const TRect& AScissorRect);

  // The rendered pixels of ARect (rows top first) into ABitmap, which must
  // have the rectangle's size.
  void CopyToBitmap(TBitmap* ABitmap, const TRect& ARect);
  void CopyToBits(void* ABits, Integer APitch, const TRect& ARect);

  // Drawing. AMaterial (may be nullptr) is applied before and reset after
  // the draw; AOpacity is the draw's CurrentOpacity.
  void DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                      const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize, Integer AVertexCount,
                      Integer AIndexSize, Integer AIndexCount, TMaterial* AMaterial, Single AOpacity);
  void DrawTriangles(TVertexBuffer* AVertices, TIndexBuffer* AIndices, TMaterial* AMaterial, Single AOpacity);
  void DrawLines(TVertexBuffer* AVertices, TIndexBuffer* AIndices, TMaterial* AMaterial, Single AOpacity);
  void DrawPoints(TVertexBuffer* AVertices, TIndexBuffer* AIndices, TMaterial* AMaterial, Single AOpacity);
  // Coloured outlines and solids in model space.
  void DrawLine(const TPoint3D& AStartPoint, const TPoint3D& AEndPoint, Single AOpacity, TAlphaColor AColor);
  void DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, Single AOpacity, TAlphaColor AColor);
  void FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, Single AOpacity, TAlphaColor AColor);
  Single CurrentOpacity() const { return FCurrentOpacity; }

  // Shaders and their variables.
  void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader);
  void SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData);
  void SetShaderVariable(const std::string& AName, const TVector3D& AData);
  // A float as the vector (v, v, v, v).
  void SetShaderVariable(const std::string& AName, Single AData);
  void SetShaderVariable(const std::string& AName, const std::vector<Integer>& AData);
  void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix);
  // A colour as the vector (R, G, B, A) / 255.
  void SetShaderVariable(const std::string& AName, TAlphaColor AColor);
  void SetShaderVariable(const std::string& AName, TTexture* ATexture);

  // A texture with the bitmap's pixels (see TContextClass::BitmapToTexture).
  TTexture* BitmapToTexture(TBitmap* ABitmap) const { return ContextClass()->BitmapToTexture(ABitmap); }

  // Matrices.
  void SetMatrix(const TMatrix3D& AMatrix) { FCurrentMatrix = AMatrix; }
  const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
  void SetCameraMatrix(const TMatrix3D& AMatrix);
  const TMatrix3D& CurrentCameraMatrix() const { return FCurrentCameraMatrix; }
  const TMatrix3D& CurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
  // The vertical angle of view of the projection, in degrees (45 first).
  Single CameraAngleOfView() const { return FCameraAngleOfView; }
  void SetCameraAngleOfView(Single AValue);
  // The projection: a right-handed perspective projection from the angle of
  // view and the aspect ratio (near 1, far 1000), recomputed while
  // FRecalcProjectionMatrix is set; else what was stored.
  TMatrix3D CurrentProjectionMatrix() const;
  // Pixels (y downwards) to clip space.
  TMatrix3D CurrentScreenMatrix() const;
  // Model * Camera * Projection; in the 2D scene state Model * Screen.
  TMatrix3D CurrentModelViewProjectionMatrix() const;

  // The ray through the screen point (AX, AY) in pixels: from the camera's
  // eye into the scene for Camera, straight along +z for Screen.
  void Pick(Single AX, Single AY, TProjection AProj, TVector3D& ARayPos, TVector3D& ARayDir) const;
  // A world point to pixels (x right, y down) and depth (-1 near, 1 far).
  TPoint3D WorldToScreen(TProjection AProj, const TPoint3D& APoint) const;
  // The inverse of WorldToScreen.
  TPoint3D ScreenToWorld(TProjection AProj, const TPoint3D& APoint) const;

  TLightDescriptionList& Lights() { return FLights; }
  const TLightDescriptionList& Lights() const { return FLights; }

  // The object whose draws run now (a viewport sets the control it draws, a
  // proxy its source while that draws): a handler told in a draw (a render
  // pass's OnApplyMaterial) that frees it ends the draw, whose buffers may
  // have gone with it.
  TLifeWatch DrawSource;
  // Makes AObject the draw source for its own life, then gives the one
  // before back to the context, while that lives.
  class TDrawing {
   public:
    TDrawing(TContext3D* AContext, TObject* AObject)
        : FContext(AContext), FContextLife(AContext->Life()),
          FSaved(std::exchange(AContext->DrawSource, AObject->Life())) {}
    ~TDrawing() {
      if (FContextLife.Alive()) FContext->DrawSource = std::move(FSaved);
    }
    TDrawing(const TDrawing&) = delete;
    TDrawing& operator=(const TDrawing&) = delete;

   private:
    TContext3D* FContext;
    TLifeWatch FContextLife;
    TLifeWatch FSaved;
  };

  void BeforeDestruction() override;

 protected:
  void Construct() override;
  // Resets states, matrices and lights. Runs during construction.
  virtual void InitContext();
  // Makes the buffers once (DoCreateBuffer); FreeBuffer frees them.
  void CreateBuffer();
  void FreeBuffer();
  bool BufferCreated() const { return FBufferCreated; }

  virtual void DoCreateBuffer() {}
  virtual void DoFreeBuffer() {}
  virtual void DoResize() {}
  virtual bool DoBeginScene() { return true; }
  virtual void DoEndScene() {}
  virtual void DoSetContextState(TContextState AState) {}
  virtual void DoClear(TClearTargets ATarget, TAlphaColor AColor, Single ADepth, Cardinal AStencil) {}
  virtual void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {}
  virtual void DoSetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask) {}
  virtual void DoSetScissorRect(const TRect& AScissorRect) {}
  // The base maps the bitmap for writing and runs DoCopyToBits.
  virtual void DoCopyToBitmap(TBitmap* ADest, const TRect& ARect);
  virtual void DoCopyToBits(void* ABits, Integer APitch, const TRect& ARect) {}
  // The per-draw step; the base runs DoDrawPrimitivesBatch.
  virtual void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                Integer AVertexCount, Integer AIndexSize, Integer AIndexCount);
  virtual void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                     const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                     Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {}
  // Runs once on every road out of DrawPrimitives: after the draw, and when
  // the material's Apply, the draw or the material's Reset raised. Must not
  // raise.
  virtual void DoDrawPrimitivesDone() noexcept {}
  virtual void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {}
  virtual void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {}
  virtual void DoSetShaderVariable(const std::string& AName, const std::vector<Integer>& AData) {}
  virtual void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {}
  // The base sends the transposed matrix as four vectors.
  virtual void DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix);

  TMatrix3D FCurrentMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity();
  // The stored projection, used while FRecalcProjectionMatrix is false.
  TMatrix3D FCurrentProjectionMatrix = TMatrix3D::Identity();
  bool FRecalcProjectionMatrix = true;
  Single FCurrentOpacity = 1;

 private:
  void DrawColored(TPrimitivesKind AKind, const std::vector<TPoint3D>& APoints, const std::vector<Word>& AIndices,
                   Single AOpacity, TAlphaColor AColor);
  TWindowHandle* FParent = nullptr;
  TTexture* FTexture = nullptr;
  Integer FWidth = 0;
  Integer FHeight = 0;
  Single FScale = 1;
  TMultisample FMultisample = TMultisample::None;
  bool FDepthStencil = false;
  bool FBufferCreated = false;
  Integer FBeginSceneCount = 0;
  Single FCameraAngleOfView = 45;
  std::array<bool, ContextStateCount> FStates{};
  std::vector<TContextState> FStateHistory;
  std::vector<std::array<bool, ContextStateCount>> FStateStack;
  TLightDescriptionList FLights;
  TMaterial* FColorMaterial = nullptr;  // owned; made by the first coloured draw
};

// The registry of context classes.
class TContextManager {
 public:
  // Registers the descriptor (which lives for the whole process); with
  // ADefault it becomes the default class. Registering again only changes
  // the default.
  static void RegisterContext(const TContextClass* AContextClass, bool ADefault);
  // Removes it; when it was the default, the last registered class that is
  // left becomes the default.
  static void UnregisterContext(const TContextClass* AContextClass);
  // The default class; the platform's own OpenGL class when none was
  // registered.
  static const TContextClass* DefaultContextClass();
  // The descriptor registered for AClass or its nearest registered ancestor,
  // nullptr when none.
  static const TContextClass* FindContextClass(TClass AClass);
  static Integer ContextClassCount();

  // Contexts of the default class.
  static TContext3D* CreateFromWindow(TWindowHandle* AParent, Integer AWidth, Integer AHeight,
                                      TMultisample AMultisample, bool ADepthStencil);
  static TContext3D* CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);
  // Compiles the shader through the default class when it has no handle.
  static void InitializeShader(TContextShader* AShader);
};

}  // namespace Korvane::Platform

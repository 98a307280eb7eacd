// Renderers: an offscreen GPU context and the texture it renders into (the
// composite texture), with the brackets of a frame: the main render pass,
// the opaque phase and the translucent phase.
//
// The viewport owns one main renderer; a render-pass controller may own one
// more. TRenderer is the base (its phases are those of the renderers with a
// G-buffer); TLegacyRenderer draws everything straight into the composite
// texture with one colour target. Every operation does nothing (the begin
// operations answer false) while the context is missing or is not a
// framework context. Main thread only.
#pragma once

#include <string>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "platform/graphics/Context3D.h"
#include "platform/objects/Component.h"
#include "platform/rtl/Events.h"

namespace Korvane {

class TKorvaneContext;

enum class TRendererType { ForwardRenderer, LegacyRenderer };
KORVANE_ENUM(TRendererType, "ForwardRenderer", "LegacyRenderer")
enum class TRendererFlag { IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum };
using TRendererFlags = TSet<TRendererFlag>;

// Lets the owner supply the composite texture (ATexture stays nullptr to let
// the renderer make its own).
using TOnRendererCreateCompositeTexture =
    TEvent<void(TObject* ASender, TPoint& ASize, Single AScale, TKorvaneTextureBitmap*& ATexture)>;

class TRenderer : public TObject {
  KORVANE_CLASS(TRenderer, TObject)
 public:
  // A renderer owned by a viewport or a render-pass controller takes its
  // size and scale from it and makes its context at once; any other owner
  // leaves it at 64 x 64, scale 1, without context until the first resize.
  TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
            TOnRendererCreateCompositeTexture ACompositeTextureEvent);
  ~TRenderer() override;

  const std::string& Id() const { return FId; }
  TRendererFlags Flags() const { return FFlags; }
  TMultisample Multisample() const { return FMultisample; }
  TContext3D* SharedContext() const { return FSharedContext; }
  // The shared context as a framework context, nullptr otherwise.
  TKorvaneContext* KorvaneContext() const;
  TKorvaneTextureBitmap* CompositeTexture() const { return FCompositeTexture; }
  TRenderTargets RenderTargets;
  TComponent* Owner = nullptr;
  const TPoint& Size() const { return FSize; }
  Single Scale() const { return FScale; }
  const TAlphaColorF& Color() const { return FColor; }
  virtual void SetSize(const TPoint& AValue);
  virtual void SetScale(Single AValue);
  virtual void SetColor(const TAlphaColorF& AValue);
  TFrameBufferObject* DefaultFrameBuf() const;
  TFrameBufferObject* TranslucentBuf() const;
  TOnRendererCreateCompositeTexture OnCreateCompositeTexture;

  // ResizeContext: nothing when the context already has that size and
  // scale, else a new context and new targets.
  void Resize(const TPoint& ASize, Single AScale);
  virtual void ResizeContext(const TPoint& ASize, Single AScale);
  virtual void CreateContext();
  // Frees the old composite texture and returns the new one's texture.
  virtual TTexture* CreateCompositeTexture();
  virtual void CreateTargets();
  virtual void DestroyTargets(bool AKeepControllers) {}
  virtual void AttachTargets() {}
  // Attaches the targets and lets the translucent buffer share the depth.
  virtual void Apply();
  // Resets the default and the translucent frame buffer.
  virtual void Reset();

  virtual void BeginMainRenderPass(const TMatrix3D& ACamera, Single AAngleOfView);
  virtual void EndMainRenderPass();
  virtual bool BeginOpaqueRendering();
  virtual void EndOpaqueRendering();
  virtual bool BeginTranslucentRendering();
  virtual void EndTranslucentRendering();

 protected:
  void Construct() override;
  std::string FId;
  TRendererFlags FFlags;
  TMultisample FMultisample = TMultisample::TwoSamples;
  TContext3D* FSharedContext = nullptr;                // owned
  TKorvaneTextureBitmap* FCompositeTexture = nullptr;  // owned
  TPoint FSize{64, 64};
  Single FScale = 1;
  TAlphaColorF FColor{0, 0, 0, 0};

 private:
  void FreeContextAndTexture();
};

class TLegacyRenderer : public TRenderer {
  KORVANE_CLASS(TLegacyRenderer, TRenderer)
 public:
  using TRenderer::TRenderer;
  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;
  void EndTranslucentRendering() override;
};

}  // namespace Korvane

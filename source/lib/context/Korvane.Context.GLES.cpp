/*
 * Carries out the context's texture, shader, render-state, clear, blending and read-back work as
 * desktop OpenGL calls. The class object makes, updates and frees the GPU side of textures and
 * shaders, and lets shaders with equal text share one compiled stage through a locked table. The
 * context object switches render state, much of it through TGLStateCache, which remembers what it
 * last sent and drops repeats. Code that calls GL behind that cache has to make it forget, and
 * DoBeginScene starts a scene with nothing remembered. Many methods read the GL error state before
 * their own calls, so that an error found afterwards is theirs.
 */
#include "lib/context/Korvane.Context.GLES.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "platform/objects/Threads.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "platform/rtl/Log.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Paths.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneContextOpenGLES, "Korvane.Context.GLES")

namespace {

constexpr Integer PointSpriteOriginLowerLeft = GL_LOWER_LEFT;  // 36002
// The two-sided stencil switch of EXT_stencil_two_side.
constexpr GLenum StencilTestTwoSideEXT = 0x8910;

// glGetString answers null when it fails, for instance without a current context. A std::string
// must not be built from null, so the result is then empty.
std::string GLText(GLenum AName) {
  const auto* text = reinterpret_cast<const char*>(glGetString(AName));
  return text ? text : "";
}

// The zero start value is also the answer when the query fails, because GL leaves the variable
// untouched on an error.
GLint GLInteger(GLenum AName) {
  GLint value = 0;
  glGetIntegerv(AName, &value);
  return value;
}

// Compiled shader stages shared by every shader object of the same kind,
// text and declared variables: materials whose generated text is equal
// compile once, and since the program cache is keyed by stage handles they
// link one program too. A stage is deleted when its last shader object goes.
struct TCompiledStage {
  NativeUInt Handle = 0;
  // The number of shader objects holding Handle. DoInitializeShader enters a stage with 1 and adds
  // one for each reuse; DoFinalizeShader subtracts one and deletes the stage at 0.
  Integer Users = 0;
};

// Two views of the same stages: ByKey finds a stage for new shader text, and KeyOf leads from a
// handle back to that key, because a shader being finalized has just its handle to go by. An entry
// has to be added to and removed from both maps together while Lock is held.
struct TCompiledStages {
  std::mutex Lock;
  std::unordered_map<std::string, TCompiledStage> ByKey;
  std::unordered_map<NativeUInt, std::string> KeyOf;
};

TCompiledStages& CompiledStages() {
  static auto* stages = new TCompiledStages;  // outlives every shader object
  return *stages;
}

// Builds the text under which a stage is shared: the GL type, one line for each declared variable,
// a zero byte, then the code. A variable "A" of kind 2, index 0 and size 4 adds "A", "2", "0" and
// "4" with tabs between them. Whatever influences the compiled result has to be part of this key,
// otherwise two different shaders would get the same handle.
std::string StageKey(GLenum AType, const TContextShaderSource& ASource) {
  std::string key = std::to_string(AType);
  key += '\n';
  // The variables enter in their stored order, so the same set in another order gives another key
  // and a separate stage.
  for (const TContextShaderVariable& v : ASource.Variables) {
    key += v.Name;
    key += '\t' + std::to_string(static_cast<int>(v.Kind)) + '\t' + std::to_string(v.Index) + '\t' +
           std::to_string(v.Size) + '\n';
  }
  // The zero byte marks where the declarations end, so that the last variable line and the first
  // line of code cannot run together into the key of another shader.
  key += '\0';
  key.append(ASource.Code.begin(), ASource.Code.end());
  return key;
}

void Enable(GLenum ACapability, bool AOn) {
  if (AOn)
    glEnable(ACapability);
  else
    glDisable(ACapability);
}

// The number of blend slots the GPU serves.
Integer BlendLimit() { return std::min(TKorvaneContext::DrawBufferLimit(), BlendSettingCount); }

// Guards the index into FBlendingBuffers. A slot that passes may still be beyond what the GPU
// serves; BlendLimit decides that.
bool InSlots(Integer AIndex) { return AIndex >= 0 && AIndex < BlendSettingCount; }

// ---- textures ----

struct TGLTextureFormat {
  GLint Internal;
  GLenum Format;
  GLenum Type;
};

// The GL formats of a platform texture: BGRA pixels (every bitmap's) are
// stored as RGBA8; other platform formats take the formats of the extended
// format with the same ordinal.
TGLTextureFormat TextureFormatOf(const TTexture* ATexture) {
  if (ATexture->PixelFormat() == TPixelFormat::BGRA) return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
  const auto comps = static_cast<TPixelFormatEx>(ATexture->PixelFormat());
  // The transfer format has to be settled first, because the data type below is converted for the
  // pair of pixel format and transfer format.
  const TPixelFormatEx format =
      TPixelFormatExHelper::CompatibleFormat(comps, TPixelFormatExHelper::GetCorrespondingFormat(comps));
  return {static_cast<GLint>(TPixelFormatExHelper::ToInternalValue(comps)),
          static_cast<GLenum>(TPixelFormatExHelper::ToValue(format)),
          static_cast<GLenum>(
              TKorvaneTextureDataTypeHelper::ToValue(TPixelFormatExHelper::GetCorrespondingDataType(comps), format))};
}

// What the GL calls need of a texture: a framework texture's own settings,
// or for a platform texture a 2D texture on unit 0, wrap Repeated, depth 0.
struct TGLTextureInfo {
  // Null for a platform texture, which then has no border colour, CPU copy or mip level count to
  // offer to the functions below.
  TKorvaneTexture* Own = nullptr;
  TKorvaneTextureKind Kind = TKorvaneTextureKind::Texture2D;
  GLenum Target = GL_TEXTURE_2D;
  GLenum Binding = GL_TEXTURE_BINDING_2D;
  Integer Unit = 0;
  TGLTextureFormat Format{};
  GLint WrapS = GL_REPEAT, WrapT = GL_REPEAT, WrapR = GL_REPEAT;
  // The layer count passed to glTexImage3D: at least 1 for layered kinds, 0 for the others.
  Integer Depth = 0;
  Integer BytesPerPixel = 4;
  TTextureStyles Styles;
};

bool IsLayered(TKorvaneTextureKind AKind) {
  return AKind == TKorvaneTextureKind::Texture3D || AKind == TKorvaneTextureKind::ImageTexture3D ||
         AKind == TKorvaneTextureKind::Array2D;
}

// Gathers the settings once so that creation and update treat a texture alike. The result is a
// snapshot: a later change to the texture's settings needs a new call.
TGLTextureInfo InfoOf(TTexture* ATexture) {
  TGLTextureInfo info;
  info.Styles = ATexture->Style();
  if (auto* own = dynamic_cast<TKorvaneTexture*>(ATexture)) {
    info.Own = own;
    info.Kind = own->Kind;
    info.Target = TextureKindTarget(own->Kind);
    info.Binding = TextureKindBinding(own->Kind);
    // The unit is added to GL_TEXTURE0, so a negative one, such as -1, is raised to 0 to stay a
    // valid unit.
    info.Unit = std::max(0, own->TextureUnit);
    Cardinal comps = 0, format = 0, type = 0;
    own->GetFormatAndType(comps, format, type);
    info.Format = {static_cast<GLint>(comps), format, type};
    info.WrapS = static_cast<GLint>(TKorvaneTextureWrapHelper::ToValue(own->WrapS));
    info.WrapT = static_cast<GLint>(TKorvaneTextureWrapHelper::ToValue(own->WrapT));
    info.WrapR = static_cast<GLint>(TKorvaneTextureWrapHelper::ToValue(own->WrapR));
    // A layered texture with depth 0 gets one layer, because an image of depth 0 would have no
    // texels.
    info.Depth = IsLayered(own->Kind) ? std::max(1, own->Depth) : 0;
    info.BytesPerPixel = own->TransferBytesPerPixel();
    // The extended styles are added before the render target test below, so a RenderTarget found
    // among them counts too.
    info.Styles = info.Styles + own->StyleEx;
  } else {
    info.Format = TextureFormatOf(ATexture);
    info.BytesPerPixel = ATexture->BytesPerPixel();
  }
  // Drawing into a render target changes its level 0 and not the smaller levels, so mipmaps made
  // beforehand would show old contents. Without the style no mipmaps are generated and the filter
  // is a plain one. Cube maps keep the style.
  if (info.Kind != TKorvaneTextureKind::CubeMap && info.Styles.Contains(TTextureStyle::RenderTarget))
    info.Styles.Exclude(TTextureStyle::MipMaps);
  return info;
}

// The texture has to be bound to its target on the active unit, since the GL parameter calls act
// on whatever is bound there.
void ApplyWrapAndFiltering(TTexture* ATexture, const TGLTextureInfo& AInfo) {
  glTexParameteri(AInfo.Target, GL_TEXTURE_WRAP_S, AInfo.WrapS);
  glTexParameteri(AInfo.Target, GL_TEXTURE_WRAP_T, AInfo.WrapT);
  if (IsLayered(AInfo.Kind)) glTexParameteri(AInfo.Target, GL_TEXTURE_WRAP_R, AInfo.WrapR);
  TKorvaneContext::DoSetTextureFiltering(ATexture, AInfo.Styles, AInfo.Target,
                                         static_cast<Cardinal>(AInfo.Format.Internal));
  // This has to follow the filtering call, which sets a maximum level of 16 for mipmapped
  // textures. For a cube map the range ends up as levels 0 to 9, the full chain of a face 512
  // texels wide.
  if (AInfo.Kind == TKorvaneTextureKind::CubeMap) {
    glTexParameteri(AInfo.Target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(AInfo.Target, GL_TEXTURE_MAX_LEVEL, 9);
  }
}

// Writes the failure with the GPU's strings and limits to the diagnostic
// file. A file that cannot be written does not hide the failure.
void WriteContextLog(const std::string& AMessage) {
  try {
    const std::string text = Format(
        "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: "
        "%d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\n"
        "MaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: %d\r\n"
        "MaxDrawBuffers: %d\r\n",
        {AMessage, TKorvaneContext::GetVendorName(), TKorvaneContext::GetRendererName(),
         TKorvaneContext::GetVersion(), TKorvaneContext::GetExtensionString(), TKorvaneContext::MaxTextureSize(),
         TKorvaneContext::MaxTexture3DSize(), TKorvaneContext::TextureUnitCount(),
         TKorvaneContext::MaxTextureImageUnits(), TKorvaneContext::MaxVertexShaderUniformBlocks(),
         TKorvaneContext::MaxFragmentShaderUniformBlocks(), TKorvaneContext::MaxUniformBlockSize(),
         TKorvaneContext::MaxDrawBuffers()});
    TFile::WriteAllText(TPath::Combine(TPath::GetSharedPath(), "korvane3d.context.log"), text);
  } catch (...) {
  }
}

// Words the failure by what is known. With formats and a framework texture the detail names them;
// with formats alone it gives their GL numbers; without AFormat the class name and the error code
// remain. It does not return, so callers need no code after it.
[[noreturn]] void RaiseTextureFailure(const char* AMessage, const TTexture* ATexture, Integer ACode,
                                      const TGLTextureFormat* AFormat) {
  std::string detail;
  const auto* own = dynamic_cast<const TKorvaneTexture*>(ATexture);
  if (AFormat && own)
    detail = Format("%s (Error = %d) internal-format=%s, format=%s, type=%s",
                    {ATexture->ClassName(), ACode, TPixelFormatExHelper::ToString(own->Components),
                     TPixelFormatExHelper::ToString(own->Format), TKorvaneTextureDataTypeHelper::ToString(own->DataType)});
  else if (AFormat)
    detail = Format("%s (Error = %d) internal-format=%d, format=%d",
                    {ATexture->ClassName(), ACode, AFormat->Internal, static_cast<Integer>(AFormat->Format)});
  else
    detail = Format("%s (Error = %d)", {ATexture->ClassName(), ACode});
  RaiseContextException(nullptr, AMessage, {detail});
}

// Keeps a texture target's binding (with the texture's unit active) for a
// scope.
class TTextureBindingScope {
 public:
  // Makes the texture's unit active and notes what is bound there. The earlier active unit is not
  // put back.
  explicit TTextureBindingScope(const TGLTextureInfo& AInfo) : FTarget(AInfo.Target) {
    TGLStateCache::ForgetTextures();  // the active unit changes here
    GL.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(AInfo.Unit));
    // GL keeps bindings per unit, so the old binding can be read only after the unit has been made
    // active.
    glGetIntegerv(AInfo.Binding, &FPrevious);
  }
  // Binds on whichever unit is active, so code inside the scope must not switch units. It must not
  // bind through TGLStateCache either, because this direct call would leave the cache with a wrong
  // record.
  ~TTextureBindingScope() { glBindTexture(FTarget, static_cast<GLuint>(FPrevious)); }
  TTextureBindingScope(const TTextureBindingScope&) = delete;
  TTextureBindingScope& operator=(const TTextureBindingScope&) = delete;

 private:
  GLenum FTarget;
  GLint FPrevious = 0;
};

// Keeps the pixel state set for a scope.
class TPixelStateScope {
 public:
  TPixelStateScope(Integer AWidth, Integer AHeight, Integer ADepth, Integer ABytesPerPixel, Integer APitch) {
    TKorvaneContext::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
  }
  // Pops what the constructor pushed, also when an exception leaves the scope. Scopes may be
  // nested, since they end in reverse order.
  ~TPixelStateScope() { TKorvaneContext::UnsetPixelState(); }
  TPixelStateScope(const TPixelStateScope&) = delete;
  TPixelStateScope& operator=(const TPixelStateScope&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// TGLStateCache

namespace {

// Marks a value that has not been tracked. It must differ from the real values handed to Track,
// otherwise the first real call would be dropped as a repeat.
constexpr Cardinal Unknown = 0xFFFFFFFFu;
// Units 0 to 31 have their bindings tracked; BindTexture sends bindings on higher units without
// remembering them.
constexpr int TrackedUnits = 32;

// What the cache believes GL holds. An entry may be wrong only by being unknown: that costs one
// extra call, whereas a stale value makes a needed call disappear.
struct TGLState {
  // Switches: -1 unknown, else 0 or 1.
  int8_t DepthTest = -1, Blend = -1, CullFace = -1, StencilTest = -1, ScissorTest = -1;
  int8_t DepthMask = -1, ColorMask = -1;
  Cardinal DepthFunc = Unknown, FrontFace = Unknown, CullFaceMode = Unknown;
  Cardinal Program = Unknown;
  // The plain unit index, such as 3, and not the GL constant GL_TEXTURE3.
  Cardinal ActiveUnit = Unknown;
  // Per unit: 2D, 3D, cube map, 2D array.
  std::array<std::array<Cardinal, 4>, TrackedUnits> Textures;
  // The count of calls saved. It is a statistic and no GL state, so Invalidate carries it over.
  UInt64 Skipped = 0;
  // Textures has no initial values of its own, so it has to be filled here before Track compares
  // against it.
  TGLState() { ForgetTextures(); }
  // The active unit is forgotten together with the bindings, so the next BindTexture sends both
  // the unit and the texture.
  void ForgetTextures() {
    ActiveUnit = Unknown;
    for (auto& unit : Textures) unit.fill(Unknown);
  }
};

// One record for the whole process. It has no lock, so cached calls belong on the thread that uses
// the GL context.
TGLState& GLState() {
  static TGLState state;
  return state;
}

// Gives the tracked switch of a capability, or null for one that is not tracked. A capability
// added here must also have its direct glEnable and glDisable calls routed through the cache.
int8_t* SwitchOf(TGLState& AState, Cardinal ACapability) {
  switch (ACapability) {
    case GL_DEPTH_TEST: return &AState.DepthTest;
    case GL_BLEND: return &AState.Blend;
    case GL_CULL_FACE: return &AState.CullFace;
    case GL_STENCIL_TEST: return &AState.StencilTest;
    case GL_SCISSOR_TEST: return &AState.ScissorTest;
    default: return nullptr;
  }
}

// The position of a target within a unit's row of Textures. A new target needs a place in that
// inner array of four as well; -1 means the binding is not tracked.
int TextureSlot(Cardinal ATarget) {
  switch (ATarget) {
    case GL_TEXTURE_2D: return 0;
    case GL_TEXTURE_3D: return 1;
    case GL_TEXTURE_CUBE_MAP: return 2;
    case GL_TEXTURE_2D_ARRAY: return 3;
    default: return -1;
  }
}

// Sends the value unless the tracked one equals it; then tracks it.
template <class T, class F>
void Track(T& ATracked, T AValue, F ASend) {
  // Switching blending on twice shows the path: at first -1 differs from 1, so the call is sent
  // and 1 is stored; the second time 1 equals 1, and just Skipped grows.
  if (ATracked == AValue) {
    ++GLState().Skipped;
    return;
  }
  ASend();
  ATracked = AValue;
}

}  // namespace

// Forgets everything but the counter, so the next call for each tracked value goes to GL. Needed
// after GL state may have changed without the cache.
void TGLStateCache::Invalidate() {
  TGLState& state = GLState();
  const UInt64 skipped = state.Skipped;
  state = TGLState{};
  state.Skipped = skipped;
}

void TGLStateCache::Enable(Cardinal ACapability, bool AOn) {
  int8_t* tracked = SwitchOf(GLState(), ACapability);
  auto send = [&] { AOn ? glEnable(ACapability) : glDisable(ACapability); };
  // An untracked capability is sent on each call, so a repeat costs a GL call but cannot be
  // dropped wrongly.
  if (!tracked) {
    send();
    return;
  }
  // The switch becomes 0 or 1, both different from the unknown value -1.
  Track(*tracked, static_cast<int8_t>(AOn), send);
}

void TGLStateCache::DepthFunc(Cardinal AFunc) {
  Track(GLState().DepthFunc, AFunc, [&] { glDepthFunc(AFunc); });
}

void TGLStateCache::DepthMask(bool AOn) {
  Track(GLState().DepthMask, static_cast<int8_t>(AOn), [&] { glDepthMask(AOn ? GL_TRUE : GL_FALSE); });
}

// The four channels are switched together. The cache has no form for a partial mask, so code that
// sets one directly has to invalidate the cache afterwards.
void TGLStateCache::ColorMask(bool AOn) {
  const GLboolean on = AOn ? GL_TRUE : GL_FALSE;
  Track(GLState().ColorMask, static_cast<int8_t>(AOn), [&] { glColorMask(on, on, on, on); });
}

void TGLStateCache::FrontFace(Cardinal AMode) {
  Track(GLState().FrontFace, AMode, [&] { glFrontFace(AMode); });
}

void TGLStateCache::CullFace(Cardinal AMode) {
  Track(GLState().CullFaceMode, AMode, [&] { glCullFace(AMode); });
}

// Needed after glEnablei or glDisablei: the draw buffers may then differ from each other, and a
// single tracked value could no longer tell whether a global switch is redundant.
void TGLStateCache::ForgetBlend() { GLState().Blend = -1; }

// Returns true when glUseProgram was really called, and false when the program was already the
// tracked one.
bool TGLStateCache::UseProgram(Cardinal AProgram) {
  bool sent = false;
  Track(GLState().Program, AProgram, [&] {
    GL.glUseProgram(static_cast<GLuint>(AProgram));
    sent = true;
  });
  return sent;
}

// Asks without changing anything. A hit is counted as a skipped call, a miss leaves the counter
// alone.
bool TGLStateCache::ProgramInUse(Cardinal AProgram) {
  if (GLState().Program != AProgram) return false;
  ++GLState().Skipped;
  return true;
}

// GL may give a freed name to a new program. If the old name stayed tracked, UseProgram would take
// the new program for the current one and skip it. Passing 0 forgets whichever program is tracked.
void TGLStateCache::ProgramDeleted(Cardinal AProgram) {
  if (AProgram == 0 || GLState().Program == AProgram) GLState().Program = Unknown;
}

// Binds in two tracked steps, the unit and then the texture, because glBindTexture acts on the
// active unit. The unit is switched even when the binding itself turns out to be a repeat, so
// afterwards AUnit is the active one in either case.
void TGLStateCache::BindTexture(Integer AUnit, Cardinal ATarget, Cardinal AHandle) {
  TGLState& state = GLState();
  const Cardinal unit = static_cast<Cardinal>(std::max(0, AUnit));
  const int slot = TextureSlot(ATarget);
  Track(state.ActiveUnit, unit, [&] { GL.glActiveTexture(GL_TEXTURE0 + unit); });
  // Without this test a unit such as 40 would index past the 32 rows, and a target without a slot
  // would use index -1.
  if (slot < 0 || unit >= TrackedUnits) {
    glBindTexture(ATarget, static_cast<GLuint>(AHandle));
    return;
  }
  Track(state.Textures[unit][static_cast<size_t>(slot)], AHandle,
        [&] { glBindTexture(ATarget, static_cast<GLuint>(AHandle)); });
}

void TGLStateCache::ForgetTextures() { GLState().ForgetTextures(); }

// Needed with each glDeleteTextures, because GL may reuse the name. A stale entry would let
// BindTexture skip the binding of the new texture.
void TGLStateCache::TextureDeleted(Cardinal AHandle) {
  // GL binds texture 0 where the deleted one was bound.
  for (auto& unit : GLState().Textures)
    for (Cardinal& bound : unit)
      if (bound == AHandle) bound = 0;
}

UInt64 TGLStateCache::SkippedCalls() { return GLState().Skipped; }

// ---------------------------------------------------------------------------
// TKorvaneContextOpenGLESClass

bool TKorvaneContextOpenGLESClass::Valid() const { return TKorvaneContext::IsContextAvailable(); }

std::string TKorvaneContextOpenGLESClass::PlatformGetVendorName() const { return GLText(GL_VENDOR); }
std::string TKorvaneContextOpenGLESClass::PlatformGetRendererName() const { return GLText(GL_RENDERER); }
std::string TKorvaneContextOpenGLESClass::PlatformGetVersion() const { return GLText(GL_VERSION); }
// glGetString accepts GL_EXTENSIONS in a compatibility profile. A core profile refuses it, and
// GLText would then answer an empty string.
std::string TKorvaneContextOpenGLESClass::PlatformGetExtensionString() const { return GLText(GL_EXTENSIONS); }

// Reading GL errors clears them, so a caller that needs the code as well should use the overload
// with AError instead of asking a second time.
bool TKorvaneContextOpenGLESClass::PlatformHasAnyErrors() const { return GetOpenGLErrors() != 0; }

bool TKorvaneContextOpenGLESClass::PlatformHasAnyErrors(Integer& AError) const {
  AError = GetOpenGLErrors();
  return AError != 0;
}

// Without a valid context the answer is 0 and GL is not called. The next two limits work the same
// way.
Integer TKorvaneContextOpenGLESClass::PlatformMaxTextureSize() const {
  return Valid() ? GLInteger(GL_MAX_TEXTURE_SIZE) : 0;
}
Integer TKorvaneContextOpenGLESClass::PlatformMaxTexture3DSize() const {
  return Valid() ? GLInteger(GL_MAX_3D_TEXTURE_SIZE) : 0;
}
Integer TKorvaneContextOpenGLESClass::PlatformTextureUnitCount() const {
  return Valid() ? GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}
// This limit and the ones after it are read without asking Valid, so a context has to be current
// when they are called.
Integer TKorvaneContextOpenGLESClass::PlatformMaxTextureImageUnits() const {
  return GLInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
}
Integer TKorvaneContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const {
  return GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}
Integer TKorvaneContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const {
  return GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}
Integer TKorvaneContextOpenGLESClass::PlatformMaxUniformBlockSize() const {
  return GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
}
Integer TKorvaneContextOpenGLESClass::PlatformMaxDrawBuffers() const { return GLInteger(GL_MAX_DRAW_BUFFERS); }

// Saves the client pixel-store state and sets it to GL's defaults. The sizes are ignored at this
// level; a subclass can use them. Each call needs one PlatformUnsetPixelState, which
// TPixelStateScope takes care of.
void TKorvaneContextOpenGLESClass::PlatformSetPixelState(Integer, Integer, Integer, Integer, Integer) const {
  if (GL.glPushClientAttribDefaultEXT) {
    GL.glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
  } else {
    // Without direct state access: push, then put the defaults back by hand.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum name : {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                        GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES,
                        GL_PACK_LSB_FIRST, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
                        GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES})
      glPixelStorei(name, 0);
    // The alignments stay out of the loop above because their default is 4, and GL rejects 0 for
    // them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }
}

// Takes back one PlatformSetPixelState. A pop without its push is a GL stack underflow error.
void TKorvaneContextOpenGLESClass::PlatformUnsetPixelState() const { glPopClientAttrib(); }

void TKorvaneContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles,
                                                               Cardinal ATarget, Cardinal AInternalFormat) const {
  const GLenum target = ATarget;
  // GL does not interpolate integer textures, and with a linear filter they would count as
  // incomplete. The texture's own filters and the mipmap style are therefore ignored for them.
  if (TPixelFormatExHelper::IsIntegerTexture(static_cast<NativeInt>(AInternalFormat))) {
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return;
  }
  const bool mipmaps = AStyles.Contains(TTextureStyle::MipMaps);
  // Without a texture object both filters are taken as linear.
  const bool linearMin = !ATexture || ATexture->MinFilter() == TTextureFilter::Linear;
  const bool linearMag = !ATexture || ATexture->MagFilter() == TTextureFilter::Linear;
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, linearMag ? GL_LINEAR : GL_NEAREST);
  // The minifying filter has to match the mipmap style: with a mipmap filter a texture lacking its
  // smaller levels is incomplete and cannot be sampled. Linear gives GL_LINEAR_MIPMAP_LINEAR with
  // mipmaps and GL_LINEAR without.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                  mipmaps ? (linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                          : (linearMin ? GL_LINEAR : GL_NEAREST));
  if (mipmaps) {
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // Levels 0 to 16 cover the full chain of a texture up to 65536 texels wide.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 16);
  }
}

// ---- texture storage ----

namespace {

// The CPU copy of a framework texture when it holds at least ABytes.
const void* InitialContents(const TGLTextureInfo& AInfo, size_t ABytes) {
  // A null result means that storage is made without defined contents. A copy smaller than ABytes
  // counts as absent, because GL would read past its end; a larger one is accepted.
  if (!AInfo.Own || !AInfo.Own->Buffer()) return nullptr;
  return static_cast<size_t>(AInfo.Own->BufferSize()) >= ABytes ? AInfo.Own->Buffer() : nullptr;
}

// Specifies the storage of the texture's kind (the texture bound).
void SpecifyStorage(TTexture* ATexture, const TGLTextureInfo& AInfo) {
  const Integer w = ATexture->Width(), h = ATexture->Height();
  const TGLTextureFormat& f = AInfo.Format;
  // The factors are widened before multiplying: 16384 by 16384 texels of 16 bytes are 4294967296
  // bytes, which a 32-bit integer cannot hold.
  const size_t image = static_cast<size_t>(AInfo.BytesPerPixel) * static_cast<size_t>(w) * static_cast<size_t>(h);
  switch (AInfo.Kind) {
    case TKorvaneTextureKind::CubeMap:
      // The six face targets are consecutive GL constants starting at
      // GL_TEXTURE_CUBE_MAP_POSITIVE_X. The faces get storage without contents.
      for (int face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0, f.Internal, w, h, 0, f.Format,
                     f.Type, nullptr);
      break;
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D:
    case TKorvaneTextureKind::Array2D: {
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
      const Integer levels = AInfo.Own ? AInfo.Own->MipMapLevels : 0;
      // An image texture with several levels gets storage for them without contents; with 3 levels
      // the loop makes 0, 1 and 2. The other layered textures get level 0 here, filled from the
      // CPU copy if that is large enough.
      if (AInfo.Kind == TKorvaneTextureKind::ImageTexture3D && levels > 1) {
        glTexParameteri(AInfo.Target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(AInfo.Target, GL_TEXTURE_MAX_LEVEL, levels);
        // Every level at its own size.
        for (Integer level = 0; level < levels; ++level) {
          Integer lw = 0, lh = 0, ld = 0;
          TextureLevelSize(AInfo.Own, level, lw, lh, ld);
          GL.glTexImage3D(AInfo.Target, level, f.Internal, lw, lh, ld, 0, f.Format, f.Type, nullptr);
        }
      } else {
        // The copy has to hold the whole stack of layers. For 64 by 64 texels of 4 bytes and 8
        // layers that is 16384 * 8 = 131072 bytes; a copy of a single layer is not passed on.
        GL.glTexImage3D(AInfo.Target, 0, f.Internal, w, h, AInfo.Depth, 0, f.Format, f.Type,
                        InitialContents(AInfo, image * static_cast<size_t>(AInfo.Depth)));
      }
      break;
    }
    default:
      glTexImage2D(AInfo.Target, 0, f.Internal, w, h, 0, f.Format, f.Type, InitialContents(AInfo, image));
      break;
  }
}

}  // namespace

// Gives the texture a GL name, its parameters and its storage, and stores the name in the texture
// only after the error checks have passed. A failure is written to the log and thrown on. An empty
// texture, or one without a pixel format, is left without a name and without an error.
void TKorvaneContextOpenGLESClass::DoInitializeTexture(TTexture* ATexture) const {
  // Off the main thread nothing is made: the texture keeps its settings
  // and CPU copy until it is first used on the main thread.
  if (!IsMainThread()) return;
  if (!Valid()) throw Exception("TKorvaneContextOpenGLES.CreateFromTexture failed - invalid context");
  if (!ATexture || ATexture->IsEmpty() || ATexture->PixelFormat() == TPixelFormat::None) return;
  GetOpenGLErrors();  // not ours to report
  GLuint made = 0;
  try {
    const TGLTextureInfo info = InfoOf(ATexture);
    // A texture that already has a name keeps it, and its storage is specified anew under that
    // name.
    GLuint handle = static_cast<GLuint>(ATexture->Handle());
    {
      TTextureBindingScope binding(info);
      if (handle == 0) {
        glGenTextures(1, &made);
        handle = made;
      }
      glBindTexture(info.Target, handle);
      // GL reads four floats from this address, so R, G, B and A have to lie one after another in
      // the colour.
      if (info.Own) glTexParameterfv(info.Target, GL_TEXTURE_BORDER_COLOR, &info.Own->BorderColor.R);
      ApplyWrapAndFiltering(ATexture, info);
      // The error state is read here for every kind, but only a cube map raises for it. The code
      // read later therefore belongs to the storage calls.
      if (const Integer code = GetOpenGLErrors(); code != 0 && info.Kind == TKorvaneTextureKind::CubeMap)
        throw Exception(Format("failed to create texture storage for cubemap @%d (error = %d)",
                               {static_cast<Integer>(handle), code}));
      Integer code = 0;
      {
        // Pitch 0, because the pixels, if there are any, come from the texture's own copy and not
        // from rows a caller laid out.
        TPixelStateScope pixels(ATexture->Width(), ATexture->Height(), info.Depth, info.BytesPerPixel, 0);
        SpecifyStorage(ATexture, info);
        // Read before the scope pops the pixel state, so that the code belongs to the storage
        // calls.
        code = GetOpenGLErrors();
      }
      if (code != 0) RaiseTextureFailure(SCannotCreateTexture, ATexture, code, &info.Format);
      if (info.Styles.Contains(TTextureStyle::MipMaps)) GL.glGenerateMipmap(info.Target);
    }
    // Catches what came after the storage check: popping the pixel state, generating mipmaps and
    // putting the old binding back.
    if (const Integer code = GetOpenGLErrors(); code != 0)
      RaiseTextureFailure(SCannotCreateTexture, ATexture, code, nullptr);
    static_cast<ITextureAccess*>(ATexture)->SetHandle(handle);
    // Counts a newly generated name once. A reused name was counted when it was made, and
    // DoFinalizeTexture takes one off again.
    if (made != 0) TKorvaneContext::TextureNamesChanged(1);
  } catch (const Exception& e) {
    // A texture made here and not handed over is not left behind.
    if (made != 0) {
      glDeleteTextures(1, &made);
      TGLStateCache::TextureDeleted(made);
    }
    WriteContextLog(e.Message());
    throw;
  }
}

// Uploads pixels into storage that exists already. Without a handle or a context, or off the main
// thread, the call does nothing and reports nothing. A texture whose size has changed needs
// DoInitializeTexture, because the sub-image calls do not resize.
void TKorvaneContextOpenGLESClass::DoUpdateTexture(TTexture* ATexture, const void* ABits, Integer APitch) const {
  if (!ATexture || ATexture->Handle() == 0 || !IsMainThread() || !TKorvaneContext::IsContextAvailable()) return;
  GetOpenGLErrors();  // not ours to report
  const TGLTextureInfo info = InfoOf(ATexture);
  {
    TTextureBindingScope binding(info);
    glBindTexture(info.Target, static_cast<GLuint>(ATexture->Handle()));
    ApplyWrapAndFiltering(ATexture, info);
    const Integer w = ATexture->Width(), h = ATexture->Height();
    // A framework texture's own copy comes first, when it holds a whole image.
    const size_t image = static_cast<size_t>(info.BytesPerPixel) * static_cast<size_t>(w) * static_cast<size_t>(h);
    const void* own = InitialContents(info, image);
    // The texture's own copy wins over ABits, so the caller's pixels are ignored whenever that
    // copy holds a whole image.
    const void* bits = own ? own : ABits;
    // Render targets get no upload, since their contents come from drawing. Layered kinds go on
    // even without pixels, because their branch below does not read any.
    if (!info.Styles.Contains(TTextureStyle::RenderTarget) && (bits || IsLayered(info.Kind))) {
      const TGLTextureFormat& f = info.Format;
      Integer code = 0;
      {
        // APitch describes the caller's rows. When the texture's own copy is used instead, 0 is
        // passed, as at creation.
        TPixelStateScope pixels(w, h, info.Depth, info.BytesPerPixel, bits == ABits ? APitch : 0);
        switch (info.Kind) {
          case TKorvaneTextureKind::CubeMap:
            // The same image goes to all six faces.
            for (int face = 0; face < 6; ++face)
              glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0, 0, 0, w, h, f.Format,
                              f.Type, bits);
            break;
          case TKorvaneTextureKind::Texture3D:
          case TKorvaneTextureKind::Array2D:
            // The storage is made again; the layers come from slice uploads.
            GL.glTexImage3D(info.Target, 0, f.Internal, w, h, info.Depth, 0, f.Format, f.Type, nullptr);
            break;
          case TKorvaneTextureKind::ImageTexture3D:
            // An image texture keeps its storage and levels as they were made; nothing is uploaded
            // here.
            break;
          default:
            glTexSubImage2D(info.Target, 0, 0, 0, w, h, f.Format, f.Type, bits);
            break;
        }
        code = GetOpenGLErrors();
      }
      if (code != 0) RaiseTextureFailure(SCannotUploadTexture, ATexture, code, &info.Format);
    }
    // The smaller levels are derived from level 0, so they have to be generated again after it has
    // changed.
    if (info.Styles.Contains(TTextureStyle::MipMaps)) GL.glGenerateMipmap(info.Target);
  }
  if (HasOpenGLErrors()) RaiseContextException(nullptr, SCannotUploadTexture, {ATexture->ClassName()});
}

// Takes the name from the texture and has GL delete it. The handle is cleared before anything can
// fail or return, so a second call finds 0 and does not delete the name again.
void TKorvaneContextOpenGLESClass::DoFinalizeTexture(TTexture* ATexture) const {
  if (!ATexture) return;
  const GLuint handle = static_cast<GLuint>(ATexture->Handle());
  static_cast<ITextureAccess*>(ATexture)->SetHandle(0);
  if (handle == 0) return;
  // The texture holds the name no more (without context it went with it).
  TKorvaneContext::TextureNamesChanged(-1);
  // Off the main thread the GL name goes to the main thread to be deleted.
  if (!IsMainThread()) {
    // The lambda captures the name and not the texture, which may be gone by the time it runs. The
    // context is asked for again then, since it can have gone in the meantime.
    TThread::Queue(nullptr, [handle] {
      if (!TKorvaneContext::IsContextAvailable()) return;
      glDeleteTextures(1, &handle);
      TGLStateCache::TextureDeleted(handle);
    });
    return;
  }
  if (!TKorvaneContext::IsContextAvailable()) return;
  GetOpenGLErrors();  // not ours to report
  glDeleteTextures(1, &handle);
  TGLStateCache::TextureDeleted(handle);
  if (HasOpenGLErrors()) RaiseContextException(nullptr, SErrorInContextMethod, {"DoFinalizeTexture"});
}

// Returns a new texture that the caller has to free, or null for a null bitmap. With a context on
// the main thread Assign does the work; otherwise the settings and a copy of the pixels are kept
// in the texture.
TTexture* TKorvaneContextOpenGLESClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap) return nullptr;
  TKorvaneTexture* texture = CreateKorvaneTexture();
  try {
    if (IsMainThread() && TKorvaneContext::IsContextAvailable()) {
      texture->Assign(ABitmap);
    } else {
      // No GPU context yet: the pixels are kept and uploaded when the
      // texture is first used.
      if (auto* framework = dynamic_cast<TKorvaneTextureBitmap*>(ABitmap)) texture->AssignSettings(framework);
      texture->SetSize(ABitmap->Width(), ABitmap->Height());
      texture->SetPixelFormat(ABitmap->PixelFormat());
      texture->SetTextureScale(ABitmap->BitmapScale());
      TBitmapData data;
      // A texture that got its buffer along with the settings needs no copy. A bitmap that cannot
      // be mapped leaves the texture without pixels, and that raises no error.
      if (!texture->Buffer() && ABitmap->Map(TMapAccess::Read, data)) {
        const size_t line = static_cast<size_t>(ABitmap->BytesPerLine());
        auto pixels = std::make_shared<TBytes>(line * static_cast<size_t>(ABitmap->Height()));
        // Copies row by row because mapped rows may be padded. With 12 bytes a line and a pitch of
        // 16, row 2 is read at offset 32 and written at offset 24, so the copy is tightly packed.
        for (Integer y = 0; y < ABitmap->Height(); ++y)
          std::memcpy(pixels->data() + static_cast<size_t>(y) * line,
                      static_cast<const uint8_t*>(data.Data) + static_cast<size_t>(y) * static_cast<size_t>(data.Pitch),
                      line);
        ABitmap->Unmap(data);
        texture->SetBuffer(std::move(pixels));
      }
    }
  } catch (...) {
    // The texture has not reached the caller yet, so it is freed here before the exception goes
    // on.
    texture->Free();
    throw;
  }
  return texture;
}

// Finds the source for the current shader architecture, falls back to GLSL, and gives the shader
// either a stage already compiled from the same text or a new one. A shader without a defined
// source keeps its handle as it is, without an error.
void TKorvaneContextOpenGLESClass::DoInitializeShader(TContextShader* AShader) const {
  if (!Valid()) throw Exception("TKorvaneContextOpenGLES.CreateFromTexture failed - invalid context");
  if (!AShader || !TKorvaneContext::IsContextAvailable()) return;
  const TContextShaderSource* source = &AShader->GetSourceByArch(TKorvaneContext::GetShaderArch());
  if (!source->IsDefined()) source = &AShader->GetSourceByArch(TContextShaderArch::GLSL);
  if (!source->IsDefined()) return;
  const GLenum type = AShader->Kind() == TContextShaderKind::VertexShader     ? GL_VERTEX_SHADER
                      : AShader->Kind() == TContextShaderKind::GeometryShader ? GL_GEOMETRY_SHADER
                                                                               : GL_FRAGMENT_SHADER;
  std::string key = StageKey(type, *source);
  TCompiledStages& stages = CompiledStages();
  {
    std::lock_guard<std::mutex> lock(stages.Lock);
    auto found = stages.ByKey.find(key);
    if (found != stages.ByKey.end()) {
      // The shared stage gains a user, which DoFinalizeShader takes off again. Without this count
      // the first shader to go would delete the stage under the others.
      ++found->second.Users;
      AShader->SetHandle(found->second.Handle);
      return;
    }
  }
  const NativeUInt handle = BuildShaderStage(static_cast<Integer>(type), source->Code);
  // Handle 0 is not entered in the table, so the next shader with the same text tries to build it
  // again.
  if (handle != 0) {
    std::lock_guard<std::mutex> lock(stages.Lock);
    stages.KeyOf[handle] = key;
    stages.ByKey[std::move(key)] = {handle, 1};
  }
  AShader->SetHandle(handle);
}

// Lets go of the shader's share of its stage. With two shaders on one stage, the first call lowers
// Users from 2 to 1 and returns; the second reaches 0, removes both table entries and deletes the
// GL shader.
void TKorvaneContextOpenGLESClass::DoFinalizeShader(TContextShader* AShader) const {
  if (!AShader) return;
  const NativeUInt handle = AShader->Handle();
  AShader->SetHandle(0);
  if (handle == 0) return;
  {
    TCompiledStages& stages = CompiledStages();
    std::lock_guard<std::mutex> lock(stages.Lock);
    auto key = stages.KeyOf.find(handle);
    // A handle missing from the table was not shared, so it is deleted straight away.
    if (key != stages.KeyOf.end()) {
      auto stage = stages.ByKey.find(key->second);
      if (stage != stages.ByKey.end() && --stage->second.Users > 0) return;  // still in use
      if (stage != stages.ByKey.end()) stages.ByKey.erase(stage);
      stages.KeyOf.erase(key);
    }
  }
  if (!TKorvaneContext::IsContextAvailable()) return;
  // Programs linked from this stage go first. They are found by the stage's handle, and GL may
  // give that number to a later shader, which would then match an old program.
  TKorvaneContext::RemoveProgramsOfShader(handle);
  GetOpenGLErrors();  // not ours to report
  GL.glDeleteShader(static_cast<GLuint>(handle));
  if (HasOpenGLErrors()) RaiseContextException(nullptr, SErrorInContextMethod, {"DoFinalizeShader"});
}

// ---------------------------------------------------------------------------
// TKorvaneContextOpenGLES

TKorvaneContextOpenGLES::TKorvaneContextOpenGLES(TWindowHandle* AParent, Integer AWidth, Integer AHeight,
                                                 TMultisample AMultisample, bool ADepthStencil)
    : TKorvaneContext(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
  FPointOrigin = PointSpriteOriginLowerLeft;
}

TKorvaneContextOpenGLES::TKorvaneContextOpenGLES(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TKorvaneContext(ATexture, AMultisample, ADepthStencil) {
  FPointOrigin = PointSpriteOriginLowerLeft;
}

const TKorvaneContextOpenGLESClass& TKorvaneContextOpenGLES::Descriptor() {
  static const TKorvaneContextOpenGLESClass descriptor;
  return descriptor;
}

const TContextClass* TKorvaneContextOpenGLES::ContextClass() const { return &Descriptor(); }

void TKorvaneContextOpenGLES::Construct() {
  inherited::Construct();
  // A window context, or one made before the GPU context exists, skips these switches.
  if (Texture() && IsContextAvailable()) {
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_CUBE_MAP);
  }
}

// A context destroyed inside a scene may leave stencil, scissor or a closed colour mask behind.
// That state belongs to the shared GL context, so it is reset here before it can cut off what
// others draw.
void TKorvaneContextOpenGLES::BeforeDestruction() {
  if (BeginSceneCount() > 0 && IsContextAvailable()) {
    TGLStateCache::Enable(GL_STENCIL_TEST, false);
    TGLStateCache::Enable(GL_SCISSOR_TEST, false);
    TGLStateCache::ColorMask(true);
  }
  inherited::BeforeDestruction();
}

// Between scenes other code may have changed GL directly. Starting with an unknown state costs a
// few repeated calls but keeps the cache from skipping needed ones.
bool TKorvaneContextOpenGLES::DoBeginScene() {
  TGLStateCache::Invalidate();
  return inherited::DoBeginScene();
}

// Indices 1 to 31 map to their own unit and the rest fall back to unit 0: 5 gives GL_TEXTURE5,
// while 40 and -1 give GL_TEXTURE0.
Cardinal TKorvaneContextOpenGLES::GetTextureByTextureIndex(Integer AIndex) const {
  return AIndex >= 1 && AIndex <= 31 ? GL_TEXTURE0 + static_cast<Cardinal>(AIndex) : GL_TEXTURE0;
}

// ---- viewport ----

void TKorvaneContextOpenGLES::StorePreviousContextSize() { glGetIntegerv(GL_VIEWPORT, FOldViewport.data()); }

void TKorvaneContextOpenGLES::SetContextSize(Integer AX, Integer AY, Integer AWidth, Integer AHeight) {
  glViewport(AX, AY, AWidth, AHeight);
}

TKorvaneContextSize TKorvaneContextOpenGLES::GetContextSize() {
  TKorvaneContextSize size{};
  glGetIntegerv(GL_VIEWPORT, size.data());
  return size;
}

// ---- fixed-function operations ----

void TKorvaneContextOpenGLES::BeginOrtho(Single ALeft, Single ATop, Single ARight, Single ABottom, Single ANear,
                                         Single AFar) {
  // glOrtho takes right before top and bottom before top, unlike this method's order. It
  // multiplies the current matrix, so the caller has to choose the matrix mode and load a start
  // matrix.
  glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TKorvaneContextOpenGLES::SetFlatShading() { glShadeModel(GL_FLAT); }

void TKorvaneContextOpenGLES::SetSmoothShading() { glShadeModel(GL_SMOOTH); }

// Fills the viewport with one colour in the fixed-function way. Both matrices are pushed and
// popped, so they come back unchanged, but the matrix mode ends as GL_MODELVIEW and the current
// colour stays AColor.
void TKorvaneContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Maps the unit square onto the viewport with y running downwards: corner (0, 0) lands at the
  // top left, (1, 1) at the bottom right.
  glOrtho(0, 1, 1, 0, 0, 1);
  glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
  glBegin(GL_QUADS);
  glVertex2f(0, 0);
  glVertex2f(0, 1);
  glVertex2f(1, 1);
  glVertex2f(1, 0);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// ---- memory barriers ----

Cardinal TKorvaneContextOpenGLES::MemoryBarrierFlagToGL(TMemoryBarrierFlag AFlag) const {
  return MemoryBarrierBitToGL(AFlag);
}

void TKorvaneContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) {
  GL.glMemoryBarrier(MemoryBarrierFlagsToGL(AFlags));
}

void TKorvaneContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) {
  GL.glMemoryBarrier(MemoryBarrierFlagToGL(AFlag));
}

// Covers texture fetches alone. Other uses of written data need their own flags through
// SetMemoryBarrierBits.
void TKorvaneContextOpenGLES::FetchMemoryBarrierBit() { GL.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT); }

// ---- context states ----

void TKorvaneContextOpenGLES::DoSetContextState(TContextState AState) {
  // While several states are being set together, single changes are ignored here;
  // DoSetContextStates applies the set as a whole.
  if (MultipleSetContextStateActive() || !IsContextAvailable()) return;
  using C = TGLStateCache;
  switch (AState) {
    case TContextState::csZTestOn:
      C::Enable(GL_DEPTH_TEST, true);
      // Equal depth passes, so something drawn later at the same depth still shows.
      C::DepthFunc(GL_LEQUAL);
      break;
    case TContextState::csZTestOff: C::Enable(GL_DEPTH_TEST, false); break;
    case TContextState::csZWriteOn: C::DepthMask(true); break;
    case TContextState::csZWriteOff: C::DepthMask(false); break;
    case TContextState::csAlphaBlendOn: C::Enable(GL_BLEND, true); break;
    case TContextState::csAlphaBlendOff: C::Enable(GL_BLEND, false); break;
    case TContextState::csStencilOn: C::Enable(GL_STENCIL_TEST, true); break;
    case TContextState::csStencilOff: C::Enable(GL_STENCIL_TEST, false); break;
    case TContextState::csColorWriteOn: C::ColorMask(true); break;
    case TContextState::csColorWriteOff: C::ColorMask(false); break;
    case TContextState::csScissorOn: C::Enable(GL_SCISSOR_TEST, true); break;
    case TContextState::csScissorOff: C::Enable(GL_SCISSOR_TEST, false); break;
    case TContextState::csFrontFace:
      // The front and back cases share the clockwise winding and differ in the side that is
      // culled. Culling is switched on last, when the winding and the side are already right.
      C::FrontFace(GL_CW);
      C::CullFace(GL_BACK);
      C::Enable(GL_CULL_FACE, true);
      break;
    case TContextState::csBackFace:
      C::FrontFace(GL_CW);
      C::CullFace(GL_FRONT);
      C::Enable(GL_CULL_FACE, true);
      break;
    // Stops culling but leaves the winding and the culled side as they were, so the cases above
    // set them again.
    case TContextState::csAllFace: C::Enable(GL_CULL_FACE, false); break;
    case TContextState::cs2DScene:
    case TContextState::cs3DScene: break;
  }
}

void TKorvaneContextOpenGLES::DoSetContextStates(TFMXContextStates AStates) {
  // A pair with neither member in AStates keeps its present GL state; nothing is reset to a
  // default.
  if (!IsContextAvailable()) return;
  using S = TContextState;
  using C = TGLStateCache;
  // Of each pair the "off" member wins.
  if (AStates.Contains(S::csZWriteOff))
    C::DepthMask(false);
  else if (AStates.Contains(S::csZWriteOn))
    C::DepthMask(true);
  if (AStates.Contains(S::csZTestOff)) {
    C::Enable(GL_DEPTH_TEST, false);
  } else if (AStates.Contains(S::csZTestOn)) {
    C::Enable(GL_DEPTH_TEST, true);
    C::DepthFunc(GL_LEQUAL);
  }
  if (AStates.Contains(S::csAlphaBlendOff))
    C::Enable(GL_BLEND, false);
  else if (AStates.Contains(S::csAlphaBlendOn))
    C::Enable(GL_BLEND, true);
  if (AStates.Contains(S::csStencilOff))
    C::Enable(GL_STENCIL_TEST, false);
  else if (AStates.Contains(S::csStencilOn))
    C::Enable(GL_STENCIL_TEST, true);
  if (AStates.Contains(S::csColorWriteOff))
    C::ColorMask(false);
  else if (AStates.Contains(S::csColorWriteOn))
    C::ColorMask(true);
  if (AStates.Contains(S::csScissorOff))
    C::Enable(GL_SCISSOR_TEST, false);
  else if (AStates.Contains(S::csScissorOn))
    C::Enable(GL_SCISSOR_TEST, true);
  // Front face wins when back face is set too, and either of them wins over csAllFace.
  if (AStates.Contains(S::csFrontFace) || AStates.Contains(S::csBackFace)) {
    C::FrontFace(GL_CW);
    C::CullFace(AStates.Contains(S::csFrontFace) ? GL_BACK : GL_FRONT);
    C::Enable(GL_CULL_FACE, true);
  } else if (AStates.Contains(S::csAllFace)) {
    C::Enable(GL_CULL_FACE, false);
  }
}

// ---- clears ----

namespace {

// Sets up and runs the clear of DoClear and DoClearEx; the depth write mask
// is restored afterwards. Returns the GL error of glClear with
// ACheckClear, and in every case the error of the whole operation in
// AFinalError.
Integer RunClear(bool ADepthStencil, TClearTargets ATargets, TAlphaColor AColor, Single ADepth, Cardinal AStencil,
                 bool ACheckClear, Integer& AFinalError) {
  GLbitfield mask = 0;
  GLboolean depthMask = GL_TRUE;
  // Depth and stencil are cleared only when the context was made with such a buffer; otherwise
  // these targets are dropped without an error.
  const bool depth = ADepthStencil && ATargets.Contains(TClearTarget::Depth);
  if (depth) {
    // Read from GL, set and put back directly: the clear writes depth
    // whatever was set behind the state cache, and leaves it as it was.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glDepthMask(GL_TRUE);
    GL.glClearDepthf(ADepth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (ADepthStencil && ATargets.Contains(TClearTarget::Stencil)) {
    glClearStencil(static_cast<GLint>(AStencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (ATargets.Contains(TClearTarget::Color)) {
    // AColor holds alpha in the top byte, then red, green and blue. 0x80FF4000 gives red 255/255 =
    // 1, green 64/255 = 0.251, blue 0 and alpha 128/255 = 0.502.
    glClearColor(static_cast<GLfloat>((AColor >> 16) & 0xFF) / 255, static_cast<GLfloat>((AColor >> 8) & 0xFF) / 255,
                 static_cast<GLfloat>(AColor & 0xFF) / 255, static_cast<GLfloat>((AColor >> 24) & 0xFF) / 255);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  glClear(mask);
  // Reading the errors clears them. With ACheckClear the errors up to glClear are taken here, and
  // the read below then sees what putting the mask back caused.
  const Integer clearError = ACheckClear ? GetOpenGLErrors() : 0;
  if (depth) glDepthMask(depthMask);
  AFinalError = GetOpenGLErrors();
  return clearError;
}

}  // namespace

// Raises separately for an error up to the clear and for one after it, both under the name
// DoClear. Without a valid context it does nothing.
void TKorvaneContextOpenGLES::DoClear(TClearTargets ATargets, TAlphaColor AColor, Single ADepth, Cardinal AStencil) {
  if (!ContextClass()->Valid()) return;
  GetOpenGLErrors();  // not ours to report
  Integer finalError = 0;
  const Integer clearError = RunClear(DepthStencil(), ATargets, AColor, ADepth, AStencil, true, finalError);
  if (clearError != 0)
    RaiseContextException(this, SErrorInContextMethod, {Format("DoClear (Error = %d)", {clearError})});
  if (finalError != 0)
    RaiseContextException(this, SErrorInContextMethod, {Format("DoClear (Error = %d)", {finalError})});
}

void TKorvaneContextOpenGLES::DoClearEx(TClearTargets ATargets, TAlphaColor AColor, Single ADepth,
                                        Cardinal AStencil) {
  if (!ContextClass()->Valid()) return;
  GetOpenGLErrors();  // not ours to report
  Integer finalError = 0;
  // The result is not needed, because without ACheckClear the errors of the clear stay in GL until
  // RunClear's final read.
  RunClear(DepthStencil(), ATargets, AColor, ADepth, AStencil, false, finalError);
  if (finalError != 0)
    RaiseContextException(this, "error in context method \"%s\" (error = %d)", {"DoClearEx", finalError});
}

// ABuffer is the index of the draw buffer. GL reads four floats from AValues, so the array must
// hold at least that many.
void TKorvaneContextOpenGLES::DoClearBufferFloat(Integer ABuffer, const Single* AValues) {
  GL.glClearBufferfv(GL_COLOR, ABuffer, AValues);
}

// ---- stencil ----

namespace {
GLenum StencilOpToGL(TStencilOp AOp) {
  switch (AOp) {
    case TStencilOp::Keep: return GL_KEEP;
    case TStencilOp::Zero: return GL_ZERO;
    case TStencilOp::Replace: return GL_REPLACE;
    // GL_INCR and GL_DECR stop at the ends of the stencil range and do not wrap round.
    case TStencilOp::Increase: return GL_INCR;
    case TStencilOp::Decrease: return GL_DECR;
    case TStencilOp::Invert: return GL_INVERT;
  }
  // Reached by a value outside the enumeration, which then leaves the stencil buffer unchanged.
  return GL_KEEP;
}

GLenum StencilFuncToGL(TStencilFunc AFunc) {
  switch (AFunc) {
    case TStencilFunc::Never: return GL_NEVER;
    case TStencilFunc::Less: return GL_LESS;
    case TStencilFunc::Lequal: return GL_LEQUAL;
    case TStencilFunc::Greater: return GL_GREATER;
    case TStencilFunc::Gequal: return GL_GEQUAL;
    case TStencilFunc::Equal: return GL_EQUAL;
    case TStencilFunc::NotEqual: return GL_NOTEQUAL;
    // Takes in the remaining case as well as unknown values, so the test then passes.
    default: return GL_ALWAYS;
  }
}
}  // namespace

void TKorvaneContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  if (!ContextClass()->Valid()) return;
  GetOpenGLErrors();  // not ours to report
  glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
  if (HasOpenGLErrors()) RaiseContextException(this, SErrorInContextMethod, {"DoSetStencilOp"});
}

void TKorvaneContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask) {
  if (!ContextClass()->Valid()) return;
  GetOpenGLErrors();  // not ours to report
  // AMask is applied to both the reference and the stored value before they are compared. It does
  // not limit what is written.
  glStencilFunc(StencilFuncToGL(AFunc), static_cast<GLint>(ARef), AMask);
  if (HasOpenGLErrors()) RaiseContextException(this, SErrorInContextMethod, {"DoSetStencilFunc"});
}

void TKorvaneContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                                     TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                                     TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                                     Cardinal AFrontMask, Cardinal ABackMask) {
  // Sets operations and write masks per face. The stencil function and the stencil test itself are
  // not touched here.
  if (GL.glActiveStencilFaceEXT) {
    glEnable(StencilTestTwoSideEXT);
    GL.glActiveStencilFaceEXT(GL_BACK);
    glStencilOp(StencilOpExToGL(ABackFail), StencilOpExToGL(ABackZFail), StencilOpExToGL(ABackZPass));
    glStencilMask(ABackMask);
    // The front face comes last and so stays the active one, which later plain glStencilOp and
    // glStencilMask calls then act on.
    GL.glActiveStencilFaceEXT(GL_FRONT);
    glStencilOp(StencilOpExToGL(AFrontFail), StencilOpExToGL(AFrontZFail), StencilOpExToGL(AFrontZPass));
    glStencilMask(AFrontMask);
    return;
  }
  // Drivers without the two-sided extension have the same per-face state in
  // core OpenGL.
  GL.glStencilOpSeparate(GL_BACK, StencilOpExToGL(ABackFail), StencilOpExToGL(ABackZFail),
                         StencilOpExToGL(ABackZPass));
  GL.glStencilMaskSeparate(GL_BACK, ABackMask);
  GL.glStencilOpSeparate(GL_FRONT, StencilOpExToGL(AFrontFail), StencilOpExToGL(AFrontZFail),
                         StencilOpExToGL(AFrontZPass));
  GL.glStencilMaskSeparate(GL_FRONT, AFrontMask);
}

// ---- polygon offset, smoothing, point sprites ----

void TKorvaneContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, Single AFactor, Single AUnits) {
  if (AMode == pofOffsetFillOn) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(AFactor, AUnits);
  } else {
    // Factor and units stay in GL as they were last set; they have no effect until the offset is
    // switched on again, which sends new ones.
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

// ATargets is the complete set: a target that is missing from it is switched off. These
// capabilities are not tracked by the state cache, so they go to GL directly.
void TKorvaneContextOpenGLES::DoSetSmoothMode(TSmoothTargets ATargets) {
  FSmoothTargets = ATargets;
  Enable(GL_POINT_SMOOTH, ATargets.Contains(stPoints));
  Enable(GL_LINE_SMOOTH, ATargets.Contains(stLines));
  Enable(GL_POLYGON_SMOOTH, ATargets.Contains(stPolygons));
}

// Sends the point settings stored in the object and then enables sprites, so a changed field takes
// effect at the next call with true. Switching off clears GL_POINT_SPRITE alone.
void TKorvaneContextOpenGLES::DoSetPointSprites(bool AEnabled) {
  if (!AEnabled) {
    glDisable(GL_POINT_SPRITE);
    return;
  }
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
  GL.glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
  GL.glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
  GL.glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
  GL.glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
  glEnable(GL_POINT_SPRITE);
}

// Acts on the 2D texture bound to the active unit, so that texture has to be bound first. The
// filter and wrap settings stay with it afterwards.
void TKorvaneContextOpenGLES::DoSetPointSpriteTextureMode() {
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- blending ----

void TKorvaneContextOpenGLES::SetBlendingByIndex(Integer AIndex, const TBlendSetting& ASetting) {
  if (!InSlots(AIndex)) return;
  // A slot the GPU does not serve is stored as disabled and causes no GL call. If the draw buffer
  // limit is 4, index 5 takes this way, whatever ASetting says.
  if (AIndex >= BlendLimit()) {
    FBlendingBuffers[static_cast<size_t>(AIndex)] = TBlendSetting::Create(false);
    return;
  }
  FBlendingBuffers[static_cast<size_t>(AIndex)] = ASetting;
  const auto index = static_cast<GLuint>(AIndex);
  // The indexed calls below change one buffer's blend switch, after which the cache's single value
  // no longer describes them all.
  TGLStateCache::ForgetBlend();
  if (ASetting.Enabled) {
    GL.glEnablei(GL_BLEND, index);
    if (IsContextAvailable()) {
      GL.glBlendEquationSeparatei(index, BlendEquationToGL(ASetting.Func), BlendEquationToGL(ASetting.AlphaFunc));
      GL.glBlendFuncSeparatei(index, BlendFactorToGL(ASetting.ColorSource), BlendFactorToGL(ASetting.ColorDest),
                              BlendFactorToGL(ASetting.AlphaSource), BlendFactorToGL(ASetting.AlphaDest));
    }
  } else {
    GL.glDisablei(GL_BLEND, index);
  }
}

TBlendSetting TKorvaneContextOpenGLES::GetBlendingByIndex(Integer AIndex) {
  // Slots out of range or beyond the GPU's limit read as disabled, which matches what
  // SetBlendingByIndex stores for the latter.
  if (!InSlots(AIndex) || AIndex >= BlendLimit()) return TBlendSetting::Create(false);
  return FBlendingBuffers[static_cast<size_t>(AIndex)];
}

void TKorvaneContextOpenGLES::SetBlendings(const TBlendSettings& AValues) {
  const TBlendSettings values = AValues;  // AValues may be the slots themselves
  FBlendingBuffers.fill(TBlendSetting{});
  for (Integer i = 0; i < BlendSettingCount; ++i) SetBlendingByIndex(i, values[static_cast<size_t>(i)]);
}

TBlendSettings TKorvaneContextOpenGLES::GetBlendings() {
  // Fills slot 0 with the default blending if that has not been made yet, so reading the settings
  // can also send them to GL.
  if (!DefaultBlendingMade()) SetBlendingByIndex(0, GetDefaultBlending());
  return FBlendingBuffers;
}

TBlendSetting TKorvaneContextOpenGLES::GetGlobalBlending() { return GetDefaultBlending(); }

// Sets one blending for all draw buffers. An error from GL is logged with the values sent and is
// not raised.
void TKorvaneContextOpenGLES::SetGlobalBlending(const TBlendSetting& ASetting) {
  // This has to come first: it clears the stored slots and switches blending off, which would undo
  // the two lines after it.
  DisableBlendingBuffers();
  TGLStateCache::Enable(GL_BLEND, ASetting.Enabled);
  FBlendingBuffers[0] = ASetting;
  if (!IsContextAvailable()) return;
  GetOpenGLErrors();  // not ours to report
  const GLenum func = BlendEquationToGL(ASetting.Func), alphaFunc = BlendEquationToGL(ASetting.AlphaFunc);
  const GLenum colorSource = BlendFactorToGL(ASetting.ColorSource), colorDest = BlendFactorToGL(ASetting.ColorDest);
  const GLenum alphaSource = BlendFactorToGL(ASetting.AlphaSource), alphaDest = BlendFactorToGL(ASetting.AlphaDest);
  GL.glBlendEquationSeparate(func, alphaFunc);
  GL.glBlendFuncSeparate(colorSource, colorDest, alphaSource, alphaDest);
  if (const Integer code = GetOpenGLErrors(); code != 0)
    Log::d("(TKorvaneContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
           {static_cast<Integer>(func), static_cast<Integer>(alphaFunc), static_cast<Integer>(colorSource),
            static_cast<Integer>(colorDest), static_cast<Integer>(alphaSource), static_cast<Integer>(alphaDest),
            code});
}

// Gives each served slot the same enabled default. The calls without an index act on all draw
// buffers at once, so no loop over GL is needed; slots beyond the limit stay at the empty setting.
void TKorvaneContextOpenGLES::EnableBlendingBuffers() {
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting s = TBlendSetting::Create(true);
  for (Integer i = 0; i < BlendLimit(); ++i) FBlendingBuffers[static_cast<size_t>(i)] = s;
  TGLStateCache::Enable(GL_BLEND, true);
  GL.glBlendEquationSeparate(BlendEquationToGL(s.Func), BlendEquationToGL(s.AlphaFunc));
  GL.glBlendFuncSeparate(BlendFactorToGL(s.ColorSource), BlendFactorToGL(s.ColorDest),
                         BlendFactorToGL(s.AlphaSource), BlendFactorToGL(s.AlphaDest));
}

void TKorvaneContextOpenGLES::DisableBlendingBuffers() {
  FBlendingBuffers.fill(TBlendSetting{});
  // Each call makes the cache forget the blend switch, so the global switch below is really sent
  // if there is at least one slot.
  for (Integer i = 0; i < BlendLimit(); ++i) SetBlendingByIndex(i, TBlendSetting::Create(false));
  TGLStateCache::Enable(GL_BLEND, false);
}

// ---- copies ----

void TKorvaneContextOpenGLES::DoCopyToBits(void* ABits, Integer APitch, const TRect& ARect) {
  if (!ContextClass()->Valid()) return;
  // The buffers may not have been made yet, so they are asked for before the frame buffer is
  // looked at.
  EnsureBuffers();
  if (!FDefaultFrameBuf) return;
  try {
    const TSize size = FDefaultFrameBuf->Size();
    // Both size checks come before the null test of ABits, so a mismatch is logged even when there
    // is nothing to copy to. The second one also ensures that the rows copied are as long as the
    // rows read.
    if (size.cx != Width() || size.cy != Height())
      throw EAbort(Format(
          "context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d",
          {size.cx, Width(), size.cy, Height()}));
    if (size.cx != ARect.Width() || size.cy != ARect.Height())
      throw EAbort(Format(
          "context default framebuffer size is not equal to destination render size: width=%d<>%d, "
          "height=%d<>%d",
          {size.cx, ARect.Width(), size.cy, ARect.Height()}));
    if (!ABits) return;
    const size_t line = static_cast<size_t>(size.cx) * 4;
    // A member and not a local buffer, so repeated copies of the same size need no new allocation.
    TBytes& block = FReadBlock;
    block.resize(line * static_cast<size_t>(size.cy));
    GetOpenGLErrors();  // not ours to report
    FDefaultFrameBuf->Bind(this);
    try {
      // Rows of 4-byte pixels are multiples of 4, so with this alignment GL adds no padding and
      // row i starts at line * i.
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glReadPixels(0, 0, size.cx, size.cy, GL_BGRA, GL_UNSIGNED_BYTE, block.data());
      auto* dest = static_cast<Byte*>(ABits);
      // GL delivers the bottom row first, while the destination starts with the top one. With 3
      // rows, i = 0 goes to row 2, 1 to row 1 and 2 to row 0. APitch is the distance between
      // destination rows and may exceed the row length.
      for (Integer i = 0; i < size.cy; ++i)
        std::memcpy(dest + static_cast<ptrdiff_t>(size.cy - 1 - i) * APitch,
                    block.data() + line * static_cast<size_t>(i), static_cast<size_t>(ARect.Width()) * 4);
    } catch (...) {
      // The frame buffer is unbound on the failure path too, before the exception goes on to the
      // handler below.
      FDefaultFrameBuf->Unbind(this);
      throw;
    }
    FDefaultFrameBuf->Unbind(this);
    if (HasOpenGLErrors()) RaiseContextException(this, SErrorInContextMethod, {"DoCopyToBits"});
  } catch (const Exception& e) {
    // Failures end here as a log line. The caller gets no sign of them, and ABits may then be
    // unchanged.
    Log::d("TKorvaneContextOpenGLES.DoCopyToBits: %s", {e.Message()});
  }
}

}  // namespace Korvane

// The Gaussian blur filter over a 1024 x 1024 image (two passes, the result
// read back into a bitmap) against a hand-written GL loop running the same
// two shaders over the same texture into two RGBA8 frame buffers, with the
// same read-back (glReadPixels, rows turned top first into a bitmap).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/materials/Korvane.Filter.Custom.h"
#include "platform/graphics/Context3D.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Texture.h"

using namespace Korvane;

namespace {

// Compares the library's blur filter with the same two shader passes driven by direct GL calls,
// both on one shared noise texture of this side length. The texture is created on first use, which
// has to come after the check for a valid context. The direct version still applies the filter
// once before its loop, since it depends on the shaders and the current context this leaves
// behind. Each benchmark reports its rate in pixels, 1024 * 1024 = 1,048,576 per pass.
constexpr Integer kSide = 1024;

struct TInput {
  TObjectPtr<TTexture> Texture;
  TInput() : Texture(TTexture::Create()) {
    Texture->SetSize(kSide, kSide);
    Texture->SetMinFilter(TTextureFilter::Nearest);
    Texture->SetMagFilter(TTextureFilter::Nearest);
    std::vector<Byte> pixels(static_cast<size_t>(kSide) * kSide * 4);
    // Repeatable noise from a multiplicative hash, of which bits 24 to 31 are kept. Byte 1 becomes
    // 158; for byte 2 the shift leaves 316, which the cast cuts to 60.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Byte>((i * 2654435761u) >> 24);
    Texture->UpdateTexture(pixels.data(), kSide * 4);
  }
};

TInput& Input() {
  static TInput input;
  return input;
}

void BM_GaussianBlurFilter(benchmark::State& AState) {
  // Without a GPU context the benchmark is skipped before Input() can try to create its texture.
  if (!TContextManager::DefaultContextClass()->Valid()) {
    AState.SkipWithError("no GPU context");
    return;
  }
  TObjectPtr<TKorvaneGaussianBlurFilter> filter(TKorvaneGaussianBlurFilter::Create());
  filter->SetInput(Input().Texture.get());
  filter->SetValueAsFloat("BlurAmount", 2);
  for (auto _ : AState) {
    TBitmap* output = filter->Apply();
    benchmark::DoNotOptimize(output);
  }
  AState.SetItemsProcessed(AState.iterations() * kSide * kSide);
}
BENCHMARK(BM_GaussianBlurFilter)->Unit(benchmark::kMillisecond);

// GL copies the source text during glShaderSource, so ACode need not outlive the call. The null
// length array means the text is read up to its terminating zero.
GLuint Compile(GLenum AType, const std::string& ACode) {
  const GLuint shader = GL.glCreateShader(AType);
  const GLchar* text = ACode.c_str();
  GL.glShaderSource(shader, 1, &text, nullptr);
  GL.glCompileShader(shader);
  return shader;
}

std::string SourceOf(TContextShader* AShader) {
  return AShader->GetSourceByArch(TContextShaderArch::GLSL).CodeText();
}

void BM_GaussianBlurHandWritten(benchmark::State& AState) {
  if (!TContextManager::DefaultContextClass()->Valid()) {
    AState.SkipWithError("no GPU context");
    return;
  }
  // The filter registers the shaders and makes the GL context current.
  TObjectPtr<TKorvaneGaussianBlurFilter> filter(TKorvaneGaussianBlurFilter::Create());
  filter->SetInput(Input().Texture.get());
  filter->Apply();
  const GLuint vs = Compile(GL_VERTEX_SHADER, SourceOf(TFilter::FilterVertexShader()));
  GLuint programs[2];
  GLint widths[2], inputs[2], positions[2], coords[2];
  const char* names[2] = {"gaussianblurh.fps", "gaussianblurv.fps"};
  for (int i = 0; i < 2; ++i) {
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, SourceOf(TShaderManager::GetShader(names[i])));
    programs[i] = GL.glCreateProgram();
    GL.glAttachShader(programs[i], vs);
    GL.glAttachShader(programs[i], fs);
    GL.glLinkProgram(programs[i]);
    // A shader that is deleted while attached is just flagged, and goes away with its program. The
    // vertex shader is shared, so it is deleted only after both programs are linked.
    GL.glDeleteShader(fs);
    widths[i] = GL.glGetUniformLocation(programs[i], "_Width");
    inputs[i] = GL.glGetUniformLocation(programs[i], "_Input");
    positions[i] = GL.glGetAttribLocation(programs[i], "a_Position");
    coords[i] = GL.glGetAttribLocation(programs[i], "a_TexCoord0");
  }
  GL.glDeleteShader(vs);
  GLuint textures[2], buffers[2];
  glGenTextures(2, textures);
  GL.glGenFramebuffers(2, buffers);
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GL.glBindFramebuffer(GL_FRAMEBUFFER, buffers[i]);
    GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
  }
  // Four corners of five floats each, position x, y, z and then u, v. That gives the stride of 20
  // bytes and the offset of 3 floats to the texture coordinates.
  const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
  const GLushort indices[] = {0, 1, 2, 0, 2, 3};
  // Chains the passes: the first reads the input and draws into textures[0], the second reads
  // textures[0] and draws into textures[1].
  const GLuint sources[2] = {static_cast<GLuint>(Input().Texture->Handle()), textures[0]};
  TObjectPtr<TBitmap> output(TBitmap::Create(kSide, kSide));
  std::vector<Byte> block(static_cast<size_t>(kSide) * kSide * 4);
  // With no buffers bound, GL takes the vertex and index pointers as addresses in client memory.
  // With a buffer bound they would be read as offsets into it.
  GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
  GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  for (auto _ : AState) {
    for (int i = 0; i < 2; ++i) {
      GL.glBindFramebuffer(GL_FRAMEBUFFER, buffers[i]);
      glViewport(0, 0, kSide, kSide);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      GL.glUseProgram(programs[i]);
      GL.glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, sources[i]);
      GL.glUniform1i(inputs[i], 0);
      // Both passes get 1024 / 2 = 512; the divisor equals the BlurAmount set in the filter
      // benchmark.
      GL.glUniform1f(widths[i], kSide / 2.0f);
      GL.glVertexAttribPointer(static_cast<GLuint>(positions[i]), 3, GL_FLOAT, GL_FALSE, 20, quad);
      GL.glVertexAttribPointer(static_cast<GLuint>(coords[i]), 2, GL_FLOAT, GL_FALSE, 20, quad + 3);
      GL.glEnableVertexAttribArray(static_cast<GLuint>(positions[i]));
      GL.glEnableVertexAttribArray(static_cast<GLuint>(coords[i]));
      glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
      GL.glDisableVertexAttribArray(static_cast<GLuint>(positions[i]));
      GL.glDisableVertexAttribArray(static_cast<GLuint>(coords[i]));
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads the second pass's result, whose frame buffer is still bound. The call has to wait for
    // the drawing to finish, so the GPU's work falls within the timed pass.
    glReadPixels(0, 0, kSide, kSide, GL_BGRA, GL_UNSIGNED_BYTE, block.data());
    TBitmapData data;
    output->Map(TMapAccess::Write, data);
    // GL delivers the bottom row first, so row 0 of the block goes to scanline 1023 of the bitmap.
    for (Integer y = 0; y < kSide; ++y)
      std::memcpy(data.GetScanline(kSide - 1 - y), block.data() + static_cast<size_t>(y) * kSide * 4,
                  static_cast<size_t>(kSide) * 4);
    output->Unmap(data);
    benchmark::DoNotOptimize(output.get());
  }
  // Unbinds the frame buffer and the program before deleting them, so GL code that runs later
  // starts from the defaults.
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GL.glUseProgram(0);
  GL.glDeleteFramebuffers(2, buffers);
  glDeleteTextures(2, textures);
  for (GLuint program : programs) GL.glDeleteProgram(program);
  AState.SetItemsProcessed(AState.iterations() * kSide * kSide);
}
BENCHMARK(BM_GaussianBlurHandWritten)->Unit(benchmark::kMillisecond);

}  // namespace

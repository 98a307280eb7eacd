// The sky configuration reader on arbitrary bytes, from a memory stream and
// from a stream that hands out short pieces. Whatever reads must give the
// same record both ways, write back as JSON text that settles (read and
// written again it stays the same), and, handed to a sky material, be bounded as the GPU needs it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "FuzzSupport.h"
#include "lib/scene/Korvane.SkyBox.h"

using namespace Korvane;

namespace {

std::optional<TSkyBoxShaderData> Read(TStream* AStream) {
  try {
    return ReadSkyConfiguration(AStream);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

bool Same(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream memory;
  if (size > 0) memory.WriteBuffer(data, static_cast<int64_t>(size));
  memory.SetPosition(0);
  std::optional<TSkyBoxShaderData> whole = Read(&memory);
  FuzzSupport::TPieceStream pieces(data, size, 7, false);
  std::optional<TSkyBoxShaderData> piecewise = Read(&pieces);
  if (whole.has_value() != piecewise.has_value()) std::abort();
  if (!whole) return 0;
  if (!Same(*whole, *piecewise)) std::abort();

  // Infinities have no JSON form: writing them fails, nothing else does.
  std::string text;
  try {
    text = whole->ToJSON()->ToJSON();
  } catch (const EArgumentException&) {
    return 0;
  }
  // The text settles: reading it back and writing again gives the same
  // text (the writer drops the sign of a zero, so bytes may differ there).
  TStringStream back(text);
  std::optional<TSkyBoxShaderData> again = Read(&back);
  if (!again || again->ToJSON()->ToJSON() != text) std::abort();

  static TKorvaneSkyBoxMaterialSource* source = TKorvaneSkyBoxMaterialSource::Create(nullptr);
  source->SkyMaterial()->SetShaderData(*whole);
  const TSkyBoxShaderData& sane = source->SkyMaterial()->ShaderData();
  if (sane.CloudIterations < 0 || sane.CloudIterations > SkyMaxCloudIterations) std::abort();
  if (!(sane.NumMolecules >= SkyMinNumMolecules)) std::abort();
  for (Single p : {sane.Primaries.X, sane.Primaries.Y, sane.Primaries.Z})
    if (!(p >= SkyMinPrimary && p <= 1)) std::abort();
  return 0;
}

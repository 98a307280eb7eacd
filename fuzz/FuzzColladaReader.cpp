// The COLLADA loader on arbitrary bytes through the loader registry (plain
// XML or a zip archive holding ".dae"), and the same bytes added as an
// animation document to a loaded model: neither may crash or leak; damaged
// documents raise. A plain document is also read through the plain vertex
// cache: the reader's own cache, which remembers corners, must give the
// same meshes byte for byte (and fail where it fails). Read from a file, in
// a view of it whose number lists are given back once read, a document
// gives what it gives from memory; so does a plain or zipped document taken
// by the loader from a stream that can neither seek nor tell its size.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

// A model with a joint node "bone" and a plain node "box" for animations
// to target.
const char* const BaseModel =
    "<COLLADA><library_visual_scenes><visual_scene><node id='bone' sid='bone' type='JOINT'/>"
    "<node id='box'/></visual_scene></library_visual_scenes></COLLADA>";

// Reads through the plain vertex cache, given the same sources.
class TPlainCacheModel : public TDAEModel {
 public:
  TVertexCache* CreateVertexCache(const TSourceSemantics& APrimitiveInputs,
                                  const TSourceSemantics& AVertexInputs) override {
    TObjectPtr<TVertexCache> own(TDAEModel::CreateVertexCache(APrimitiveInputs, AVertexInputs));
    TObjectPtr<TVertexCache> plain(TVertexCache::Create());
    plain->SetUseBuffersAsArray(true);
    plain->PositionSource() = own->PositionSource();
    plain->NormalSource() = own->NormalSource();
    plain->BinormalSource() = own->BinormalSource();
    plain->TangentSource() = own->TangentSource();
    for (Integer c = 0; c < TVertexCache::TextureChannels; ++c)
      *plain->GetTextureSourceArray(c) = *own->GetTextureSourceArray(c);
    for (Integer c = 0; c < TVertexCache::ColorChannels; ++c)
      *plain->GetColorSourceArray(c) = *own->GetColorSourceArray(c);
    return plain.release();
  }
};

// Every mesh's vertex and index bytes and index map after ALoad read the
// document into AModel, or the error.
std::string Meshes(TDAEModel* AModel, const std::function<void(TDAEModel*)>& ALoad) {
  std::string text;
  try {
    ALoad(AModel);
  } catch (const Exception& E) {
    return "error: " + E.Message();
  }
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TMeshDef*>(AChild);
    if (!mesh) return true;
    text += mesh->Id() + "\n";
    if (const TVertexBuffer* v = mesh->VertexSource())
      text.append(reinterpret_cast<const char*>(v->Buffer()), static_cast<size_t>(v->Size()));
    if (const TIndexBuffer* i = mesh->IndexSource())
      text.append(reinterpret_cast<const char*>(i->Buffer()), static_cast<size_t>(i->Size()));
    if (TVertexIndexMap* map = mesh->VertexIndexMap())
      for (const auto& pair : *map) {
        text += std::to_string(pair.Key) + ">";
        for (UInt32 v : pair.Value) text += std::to_string(v) + ",";
      }
    return true;
  });
  return text;
}

std::string Meshes(TDAEModel* AModel, const uint8_t* AData, size_t ASize) {
  return Meshes(AModel, [&](TDAEModel* AInto) {
    TBytesStream stream(TBytes(AData, AData + ASize));
    AInto->LoadFromStream(&stream, "fuzz.dae", TKorvaneLoadOptions::Create("fuzz.dae", nullptr, nullptr));
  });
}

// The same bytes read from a file.
std::string FileMeshes(TDAEModel* AModel, const uint8_t* AData, size_t ASize) {
  const std::string& path = FuzzSupport::InputFile(AData, ASize, ".dae");
  return Meshes(AModel, [&](TDAEModel* AInto) {
    TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
    AInto->LoadFromStream(&stream, "fuzz.dae", TKorvaneLoadOptions::Create("fuzz.dae", nullptr, nullptr));
  });
}

// The document the loader takes from AStream (plain, or the one of a zip
// archive) read.
std::string LoaderMeshes(TStream* AStream) {
  TObjectPtr<TDAEModel> model(TDAEModel::Create());
  return Meshes(model.get(), [&](TDAEModel* AInto) {
    std::unique_ptr<TStream> holder;
    TStream* document = TKorvaneLoaderDAE::DocumentStream(AStream, "fuzz.dae", holder, 16 << 20);
    AInto->LoadFromStream(document, "fuzz.dae", TKorvaneLoadOptions::Create("fuzz.dae", nullptr, nullptr));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBytesStream in(TBytes(data, data + size));
  try {
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("fuzz.dae", nullptr, nullptr);
    TObjectPtr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(&in, options));
    (void)def->GetSize();
  } catch (const Exception&) {
  }
  try {
    const std::string base(BaseModel);
    TBytesStream baseStream(TBytes(base.begin(), base.end()));
    TObjectPtr<TDAEModel> model(TDAEModel::Create());
    model->LoadFromStream(&baseStream, "base.dae", TKorvaneLoadOptions::Create("base.dae", nullptr, nullptr));
    in.SetPosition(0);
    (void)TKorvaneLoader::GetLoaderByExtension(".dae")->LoadAnimationDefFromStream(model.get(), &in, "anim.dae");
  } catch (const Exception&) {
  }
  {
    TBytesStream memory(TBytes(data, data + size));
    FuzzSupport::TPieceStream unsized(data, size, 65536, false);
    if (LoaderMeshes(&unsized) != LoaderMeshes(&memory)) std::abort();
  }
  if (size > 0 && data[0] == '<') {
    TObjectPtr<TDAEModel> own(TDAEModel::Create());
    TObjectPtr<TDAEModel> plain(new TPlainCacheModel());
    const std::string meshes = Meshes(own.get(), data, size);
    if (meshes != Meshes(plain.get(), data, size)) std::abort();
    TObjectPtr<TDAEModel> file(TDAEModel::Create());
    if (FileMeshes(file.get(), data, size) != meshes) std::abort();
  }
  return 0;
}

// The COLLADA loader on arbitrary bytes through the loader registry (plain
// XML or a zip archive holding ".dae"), and the same bytes added as an
// animation document to a loaded model: neither may crash or leak; damaged
// documents raise.
#include <cstdint>
#include <memory>

#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"

using namespace Korvane;

namespace {

// A model with a joint node "bone" and a plain node "box" for animations
// to target.
const char* const BaseModel =
    "<COLLADA><library_visual_scenes><visual_scene><node id='bone' sid='bone' type='JOINT'/>"
    "<node id='box'/></visual_scene></library_visual_scenes></COLLADA>";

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
  return 0;
}

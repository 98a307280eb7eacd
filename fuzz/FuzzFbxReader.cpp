// The binary FBX reader on arbitrary bytes: the node container with every
// typed accessor and the diagnostic JSON of the tree, then the whole loader
// through the registry, and the model built while its largest arrays arrive
// against the one built from arrays inflated at once. None may crash, leak
// or read out of bounds; a damaged file raises. A refused load leaves no
// definition behind. The model reads the same from memory, from a file (in
// its view) and from a stream that can neither seek nor tell its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "lib/formats/fbx/Korvane.FBX.Types.h"

using namespace Korvane;

namespace {

void Walk(const TFBXNode& ANode) {
  for (const TFBXProperty& p : ANode.Properties) {
    (void)p.Value();
    (void)p.ToSingles();
    (void)p.ToIntegers();
    (void)p.ToInt64s();
    const TFBXIndexArray indices = p.Indices();
    UInt64 sum = 0;
    for (size_t i = 0; i < indices.size(); ++i) sum += static_cast<UInt64>(indices[i]);
    (void)sum;
    std::vector<TPoint3D> points;
    (void)p.ToPoints(points);
    std::vector<TPointF> pairs;
    (void)p.ToPointFs(pairs);
  }
  (void)ANode.NodeType();
  (void)ANode.ObjectName();
  (void)ANode.GetPropertyValue();
  for (const TFBXNodeList& l : ANode.Nodes)
    for (const auto& c : l.Items) Walk(*c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TBytesStream in(TBytes(data, data + size));
    TFBXNodeTree tree;
    tree.InflationBudget = 64 << 20;
    try {
      TFBXNode *connections, *objects;
      ReadFBXFileStructure(&in, tree, false, connections, objects);
      for (const auto& n : tree.Nodes) {
        Walk(*n);
        (void)n->ToJSON();
      }
    } catch (const Exception&) {
    }
  }
  // The model built while every large array arrives (and the pages of its
  // meshes are made resident ahead of their walks) raises what it raises
  // when each is inflated as its node is read, or gives the same model.
  {
    enum class TRoad { Memory, File, Unsized };
    auto load = [&](size_t AArriving, TRoad ARoad = TRoad::Memory) -> std::string {
      std::unique_ptr<TStream> in;
      if (ARoad == TRoad::File)
        in = std::make_unique<TFileStream>(FuzzSupport::InputFile(data, size, ".fbx"), fmOpenRead);
      else if (ARoad == TRoad::Unsized)
        in = std::make_unique<FuzzSupport::TPieceStream>(data, size, 65536, false);
      else
        in = std::make_unique<TBytesStream>(TBytes(data, data + size));
      std::unique_ptr<TFBXModel> m(TFBXModel::Create(nullptr, nullptr));
      m->SetFilename("fuzz.fbx");
      TFBXCache* cache = TFBXCache::Create();
      cache->InflationBudget = 64 << 20;
      cache->ArrivingArrayBytes = AArriving;
      cache->ThreadedWalkCorners = AArriving == SIZE_MAX ? SIZE_MAX : 0;
      try {
        m->LoadFromStream(in.get(), cache);
      } catch (const Exception& e) {
        return "error: " + e.Message();
      }
      try {
        return FuzzSupport::WithoutGuids(m->ToJSON()->ToJSON());
      } catch (const Exception& e) {
        return "not written: " + e.Message();
      }
    };
    const std::string whole = load(SIZE_MAX), arriving = load(1);
    if (whole != arriving) {
      size_t at = 0;
      while (at < whole.size() && at < arriving.size() && whole[at] == arriving[at]) ++at;
      const size_t from = at > 150 ? at - 150 : 0;
      std::fprintf(stderr, "inflated at once: ...%s\narriving: ...%s\n", whole.substr(from, 300).c_str(),
                   arriving.substr(from, 300).c_str());
      std::abort();
    }
    if (load(SIZE_MAX, TRoad::File) != whole || load(SIZE_MAX, TRoad::Unsized) != whole) std::abort();
  }
  {
    TBytesStream in(TBytes(data, data + size));
    try {
      std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(
          &in, TKorvaneLoadOptions::Create("fuzz.fbx", nullptr, nullptr)));
      if (def) (void)def->ToJSON();
    } catch (const Exception&) {
    }
  }
  return 0;
}

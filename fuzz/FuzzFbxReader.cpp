// The binary FBX reader on arbitrary bytes: the node container with every
// typed accessor and the diagnostic JSON of the tree, then the whole loader
// through the registry. Neither may crash, leak or read out of bounds; a
// damaged file raises. A refused load leaves no definition behind.
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/assets/Korvane.Loader.h"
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

// Model files in the layout earlier versions of the framework wrote, for the
// tests that check such files still load: a KVN BSON body whose arrays of
// numbers are number blocks and whose vertex index maps are packed into one
// array each.
#pragma once

#include <memory>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.KVN.Types.h"

namespace KVNEarlierLayout {

inline Korvane::TBytes Save(Korvane::TModelDef* AModel) {
  using namespace Korvane;
  TBytesStream s;
  TKorvaneKVNHeader header = TKorvaneKVNHeader::Create(false, TKorvaneKVNFormat::BSONFormat);
  header.Options = 0;
  s.WriteBuffer(&header, sizeof header);
  std::unique_ptr<TJSONObject> json = AModel->ToJSON();
  TCustomMeshDef::PackVertexIndexMaps(json.get());
  {
    TKorvaneBSONWriter writer(&s);
    writer.SetNumberBlocks(true);
    writer.WriteJsonObject(json.get());
  }
  return s.Bytes();
}

}  // namespace KVNEarlierLayout

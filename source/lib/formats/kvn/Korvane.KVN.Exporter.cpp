/*
 * Writes a model definition as a header followed by a body, which is BSON or JSON text and may be
 * zlib-compressed. Saving to a file goes through SaveToStream, which puts out the header and then
 * has WriteBody serialise the model, either straight to the target or into a compressor. The
 * header itself stays uncompressed. BSON and compressed output are gathered in memory first and
 * then copied on. The text buffer is shared by successive saves of one exporter.
 */
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"

#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneKVNExporter, "Korvane.KVN.Exporter")

namespace {
constexpr int64_t CopyBlock = int64_t{1} << 20;

void CopyAll(TMemoryStream& ASource, TStream* ADest) {
  const auto* data = static_cast<const uint8_t*>(ASource.Memory());
  // A stream of 2.5 MiB goes out as writes of 1, 1 and 0.5 MiB; an empty one causes no write.
  for (int64_t at = 0, size = ASource.Size(); at < size; at += CopyBlock)
    ADest->WriteBuffer(data + at, std::min(CopyBlock, size - at));
}

struct TRegisterKVNExporter {
  // Runs during static initialisation, so the class is registered for the extension without an
  // explicit call.
  TRegisterKVNExporter() { TKorvaneExporter::RegisterExporter(".kvn", TKorvaneKVNExporter::ClassInfo()); }
} GRegisterKVNExporter;
}  // namespace

TKorvaneKVNExporter::TKorvaneKVNExporter()
    : FBuffer(std::make_unique<TStringBuilder>()),
      FHeader(TKorvaneKVNHeader::Create(false, TKorvaneKVNFormat::JSONFormat)) {
  SetOptions({TKorvaneKVNOption::Beautified});
}

void TKorvaneKVNExporter::SetOption(TKorvaneKVNOption AOption, bool AValue) {
  TKorvaneKVNOptions o = Options();
  if (AValue)
    o.Include(AOption);
  else
    o.Exclude(AOption);
  SetOptions(o);
}

namespace {

// Checked before anything is written: a refused save leaves no file behind.
void CheckModel(TModelDef* AModel, const char* AOperation) {
  if (!AModel) throw EArgumentNilException(Format("%s: no model definition to write", {std::string(AOperation)}));
}

// A body the loader would refuse is not written.
void CheckBodySize(int64_t ASize) {
  // The limit applies to the body before compression, and a body of exactly MaxBodySize passes.
  if (ASize > TKorvaneLoaderKVN::MaxBodySize)
    throw Exception(Format("KVN body of %d bytes larger than %d bytes", {ASize, TKorvaneLoaderKVN::MaxBodySize}));
}

}  // namespace

void TKorvaneKVNExporter::SaveToFile(TModelDef* AModel, const std::string& AFilename) {
  CheckModel(AModel, "TKorvaneKVNExporter.SaveToFile");
  WriteFileReplacing(AFilename, [this, AModel](TStream* AFile) { SaveToStream(AModel, AFile); });
}

void TKorvaneKVNExporter::WriteBody(TModelDef* AModel, TStream* AStream) {
  // Without this, a second JSON save would append its text to that of the first.
  FBuffer->Clear();
  std::unique_ptr<TJSONObject> json = AModel->ToJSON();
  switch (Format()) {
    case TKorvaneKVNFormat::BSONFormat: {
      TMemoryStream bson;
      {
        // The writer lives in its own scope, so it is destroyed before the stream's size is
        // checked and its bytes are copied.
        TKorvaneBSONWriter writer(&bson);
        writer.WriteJsonObject(json.get());
      }
      CheckBodySize(bson.Size());
      CopyAll(bson, AStream);
      break;
    }
    case TKorvaneKVNFormat::JSONFormat: {
      if (Beautified())
        FBuffer->Append(BeautifyJSON(json.get()));
      else
        FBuffer->Append(json->ToJSON());
      const std::string& text = FBuffer->ToString();
      CheckBodySize(static_cast<int64_t>(text.size()));
      AStream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      break;
    }
  }
}

void TKorvaneKVNExporter::SaveToStream(TModelDef* AModel, TStream* AStream) {
  CheckModel(AModel, "TKorvaneKVNExporter.SaveToStream");
  if (!AStream) throw EArgumentNilException("TKorvaneKVNExporter.SaveToStream: no stream to write to");
  AStream->WriteBuffer(&FHeader, sizeof FHeader);
  if (!Zipped()) {
    WriteBody(AModel, AStream);
    return;
  }
  const TKorvaneKVNOptions o = Options();
  // FastestCompression wins when both options are set; with neither, -1 selects zlib's default
  // level.
  const int level = o.Contains(TKorvaneKVNOption::FastestCompression) ? 1
                    : o.Contains(TKorvaneKVNOption::MaxCompression)   ? 9
                                                                        : -1;
  TMemoryStream buffer;
  {
    TZCompressionStream zip(&buffer, level, 15, 8);
    WriteBody(AModel, &zip);
    // Deflate holds back output until it is finished, so the buffer is complete only after this
    // call and must not be copied earlier.
    zip.Finish();
  }
  CopyAll(buffer, AStream);
}

void TKorvaneKVNExporter::SaveModelDefToFile(TModelDef* AModel, const std::string& AFilename,
                                             TKorvaneKVNFormat AFormat, TKorvaneKVNOptions AOptions) {
  TKorvaneKVNExporter writer;
  writer.SetFormat(AFormat);
  // AOptions takes the place of the constructor's Beautified default, so indented JSON needs that
  // option passed in.
  writer.SetOptions(AOptions);
  writer.SaveToFile(AModel, AFilename);
}

}  // namespace Korvane

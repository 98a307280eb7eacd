// Writes a model definition as a KVN file: the header, then the model's JSON
// object as BSON or JSON text (compact or indented), optionally as one zlib
// stream (level 1 with FastestCompression, else 9 with MaxCompression, else
// zlib's default). Registered under ".kvn" when the program starts.
#pragma once

#include <memory>
#include <string>

#include "lib/formats/kvn/Korvane.Exporter.h"
#include "lib/formats/kvn/Korvane.KVN.Types.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

class TKorvaneKVNExporter : public TKorvaneExporter {
  KORVANE_CLASS(TKorvaneKVNExporter, TKorvaneExporter)
 public:
  // JSON, {Beautified}; the time stamp is taken here, once per writer.
  TKorvaneKVNExporter();

  TKorvaneKVNFormat Format() const { return static_cast<TKorvaneKVNFormat>(FHeader.Format); }
  void SetFormat(TKorvaneKVNFormat AValue) { FHeader.Format = static_cast<int32_t>(AValue); }
  TKorvaneKVNOptions Options() const { return FHeader.GetOptions(); }
  void SetOptions(TKorvaneKVNOptions AValue) { FHeader.SetOptions(AValue); }
  bool Zipped() const { return Options().Contains(TKorvaneKVNOption::Zipped); }
  void SetZipped(bool AValue) { SetOption(TKorvaneKVNOption::Zipped, AValue); }
  bool Beautified() const { return Options().Contains(TKorvaneKVNOption::Beautified); }
  void SetBeautified(bool AValue) { SetOption(TKorvaneKVNOption::Beautified, AValue); }
  const TKorvaneKVNHeader& Header() const { return FHeader; }

  // Creates or replaces the file.
  void SaveToFile(TModelDef* AModel, const std::string& AFilename) override;
  void SaveToStream(TModelDef* AModel, TStream* AStream) override;

  static void SaveModelDefToFile(TModelDef* AModel, const std::string& AFilename, TKorvaneKVNFormat AFormat,
                                 TKorvaneKVNOptions AOptions);

 private:
  void SetOption(TKorvaneKVNOption AOption, bool AValue);
  void WriteBody(TModelDef* AModel, TStream* AStream);
  std::unique_ptr<TStringBuilder> FBuffer;
  TKorvaneKVNHeader FHeader;
};

}  // namespace Korvane

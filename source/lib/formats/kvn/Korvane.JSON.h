// JSON text for the model format's indented body: a token writer into a
// string, a token reader over a JSON object's text, and BeautifyJSON.
#pragma once

#include <memory>
#include <string>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/JsonTokens.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// The builder and its text writer, made before the writer base sees them.
struct TJsonStringWriterStorage {
  std::unique_ptr<TStringBuilder> FBuilder = std::make_unique<TStringBuilder>();
  std::unique_ptr<TStringWriter> FStringWriter = std::make_unique<TStringWriter>(FBuilder.get());
};

// A text writer that owns its string builder: formatting none, indent
// character blank, indentation 4, quote character '"', names quoted.
class TJsonStringWriter : private TJsonStringWriterStorage, public TJsonTextWriter {
 public:
  TJsonStringWriter() : TJsonTextWriter(FStringWriter.get()) {}
  // The text written so far.
  std::string ToString() const { return FBuilder->ToString(); }
};

// A text reader over the compact text of a JSON object.
class TJsonStreamReader : public TJsonTextReader {
 public:
  explicit TJsonStreamReader(const TJSONObject* AObject);
};

// The object's JSON text, indented (see TJsonTextWriter).
std::string BeautifyJSON(const TJSONObject* AObject);

}  // namespace Korvane

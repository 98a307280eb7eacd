#include "lib/gameplay/Korvane.Xml.Writer.h"

#include <algorithm>

namespace Korvane {

TQv_StreamWriter::TQv_StreamWriter(TStream* pStream, bool pBeautify)
    : fbeautified(pBeautify), fstream(pStream) {}

void TQv_StreamWriter::write(std::string_view pData, bool pIndent) {
  if (pIndent && fbeautified) Append(findentation);
  Append(pData);
}

void TQv_StreamWriter::crlf() { Append("\r\n"); }

void TQv_StreamWriter::indent() {
  if (!fbeautified) return;
  if (++findent_level <= QvXmlMaxIndent) findentation += '\t';
}

void TQv_StreamWriter::outdent() {
  if (!fbeautified || findent_level == 0) return;
  if (findent_level-- <= QvXmlMaxIndent) findentation.pop_back();
}

void TQv_StreamWriter::flush() {
  if (!fstream) return;
  // The text is UTF-8 already.
  const std::string& text = ToString();
  constexpr size_t kChunk = 1048576;
  fstream->SetPosition(0);
  for (size_t at = 0; at < text.size(); at += kChunk)
    fstream->WriteBuffer(text.data() + at, static_cast<int64_t>(std::min(kChunk, text.size() - at)));
  fstream->SetSize(static_cast<int64_t>(text.size()));
}

}  // namespace Korvane

#include "lib/gameplay/Korvane.Xml.Writer.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"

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
  // A target that can seek takes the text from its start and is cut after
  // it, so that no tail of a longer text it held stays; one that cannot (a
  // pipe) takes it front to back.
  bool seekable = true;
  try {
    fstream->SetPosition(0);
  } catch (const EStreamError&) {
    seekable = false;
  }
  for (size_t at = 0; at < text.size(); at += kChunk)
    fstream->WriteBuffer(text.data() + at, static_cast<int64_t>(std::min(kChunk, text.size() - at)));
  if (seekable) fstream->SetSize(static_cast<int64_t>(text.size()));
}

}  // namespace Korvane

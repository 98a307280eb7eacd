// The XML writer: TQv_StreamWriter builds the whole text of a document in
// memory and copies it to its stream in one go (flush).
#pragma once

#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

inline constexpr int QvXmlMaxIndent = 64;

class TQv_StreamWriter : public TStringBuilder {
 public:
  TQv_StreamWriter(TStream* pStream, bool pBeautify);

  bool beautified() const { return fbeautified; }
  void setBeautified(bool pValue) { fbeautified = pValue; }

  // Appends the current indentation (when beautified and pIndent), then pData.
  void write(std::string_view pData, bool pIndent = false);
  // Carriage return and line feed.
  void crlf();
  // One level more or less of indentation (beautified writers only): a tab
  // a level up to QvXmlMaxIndent tabs, so that the text of deep nesting
  // grows with the nodes written, not with their depth squared.
  void indent();
  void outdent();
  // Encodes the text as UTF-8 without a byte-order mark and writes it to
  // the stream from position 0, in chunks of at most 1 MiB; the stream's
  // size becomes the text's size, so a reused stream keeps no stale tail.
  // A stream that cannot seek (a pipe) takes the text where it is.
  void flush();

  // Nesting of the node being written (kept by the nodes' toStream).
  int depth() const { return fdepth; }
  void enter() { ++fdepth; }
  void leave() { --fdepth; }

 private:
  bool fbeautified;
  std::string findentation;
  int findent_level = 0;
  TStream* fstream;
  int fdepth = 0;
};

}  // namespace Korvane

// TTextReader: the abstract reader of characters (UTF-16 code units) and
// lines that text readers over streams or strings derive from.
#pragma once

#include <string>
#include <vector>

#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// A block of UTF-16 code units.
using TCharArray = std::vector<char16_t>;

class TTextReader : public TObject {
  KORVANE_CLASS(TTextReader, TObject)
 public:
  TTextReader() = default;

  // Releases what the reader holds; reading afterwards gives the end.
  virtual void Close() = 0;
  // The next character without consuming it, or -1.
  virtual Integer Peek() = 0;
  // The next character (0..65535), or -1 at the end.
  virtual Integer Read() = 0;
  // Up to ACount characters into ABuffer from AIndex; the number read, or -1.
  virtual Integer Read(TCharArray& ABuffer, Integer AIndex, Integer ACount) = 0;
  // As Read, growing ABuffer first when it cannot hold ACount from AIndex.
  virtual Integer ReadBlock(TCharArray& ABuffer, Integer AIndex, Integer ACount) = 0;
  // The next line without its break (CR, LF or CR LF), as UTF-8.
  virtual std::string ReadLine() = 0;
  // The rest of the text, as UTF-8.
  virtual std::string ReadToEnd() = 0;
  virtual void Rewind() = 0;
};

}  // namespace Korvane::Platform

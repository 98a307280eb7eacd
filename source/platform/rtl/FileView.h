// A private copy-on-write view of a file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Streams.h"

namespace Korvane::Platform {

// The bytes of a file stream from its position to the end of the file as a
// private copy-on-write view (the file is mapped, not read): the view may be
// written, the file never changes through it. The stream's position is left
// where it was. Of returns nothing when the stream is no file stream, holds
// nothing from its position, or cannot be mapped; callers then read it.
//
// Another process may cut the file short or write it anew while the view
// is read (an editor saving it, a copy over it): the view's pages the file
// no longer holds then read as zeros, and Changed tells so. A reader checks
// CheckUnchanged once it has read what it needs of the view, and when it
// fails meanwhile (what it read may be why), so that such a load ends with
// the file's name and what happened to it.
class TFileView {
 public:
  static std::unique_ptr<TFileView> Of(TStream* AStream);
  ~TFileView();
  TFileView(const TFileView&) = delete;
  TFileView& operator=(const TFileView&) = delete;

  char* Data() const { return FData; }
  size_t Size() const { return FSize; }
  // Gives back the memory of the view's pages that lie wholly within the
  // ASize bytes from AFirst (clipped to the view), for bytes that are read
  // no more: those pages read as the file holds them when next touched.
  void Discard(const char* AFirst, size_t ASize);
  // Maps the view's pages that the ASize bytes from AFirst (clipped to the
  // view) touch at once, for bytes about to be read in order: the reader
  // then takes no fault per few pages.
  void MapAhead(const char* AFirst, size_t ASize);

  // Whether the file was cut short or written to since the view was made.
  bool Changed() const;
  // Raises EReadError "File "<name>" changed while it was read" when it
  // was (the name is the stream's, as in its other errors).
  void CheckUnchanged() const;

 private:
  TFileView(char* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  char* FData;
  size_t FSize;
  // The file (a handle of its own) and its size and time of change when
  // mapped.
  std::string FFileName;
  int FHandle = -1;
  int64_t FFileSize = 0;
  int64_t FModified = 0;
};

// Runs ARead over bytes of AView (none: nothing to check), then raises when
// the view's file changed meanwhile; also when ARead failed, as what it read
// may be why, so that the load ends with the file's name and what happened.
template <class F>
void ReadUnchanged(const TFileView* AView, F&& ARead) {
  try {
    ARead();
  } catch (...) {
    if (AView) AView->CheckUnchanged();
    throw;
  }
  if (AView) AView->CheckUnchanged();
}


}  // namespace Korvane::Platform

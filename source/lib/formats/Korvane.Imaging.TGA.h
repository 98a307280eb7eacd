// The Truevision TGA file format: an 18-byte header, an optional image ID and
// colour map, raw or run-length encoded pixels, and the optional extension
// area and footer of version 2.
#pragma once

#include "lib/formats/Korvane.Imaging.h"

namespace Korvane {

class TTargaFileFormat : public TImageFileFormat {
 public:
  TTargaFileFormat();

  bool TestFormat(TImagingHandle AHandle) override;
  void RegisterOptions() override;

  // Saving writes run-length encoded pixels.
  bool UseRLE() const { return FUseRLE; }
  void SetUseRLE(bool AValue) { FUseRLE = AValue; }

 protected:
  bool ReadImages(TImagingHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
  bool WriteImages(TImagingHandle AHandle, const TDynImageDataArray& AImages, Integer AIndex) override;
  void ConvertForSaving(TImageData& AImage, const TImageFormatInfo& AInfo) override;

 private:
  Integer FUseRLE = 0;
};

// Decodes run-length packets of APixelSize-byte pixels from AInput until the
// AWidth x AHeight pixels of AOutput are written, rows bottom-up in the input
// when ABottomUp (AOutput's rows are always top first). Returns the input
// bytes used, or -1 when the input ends first; packets never write past the
// output.
int64_t DecodeTargaRLE(const Byte* AInput, int64_t AInputSize, Byte* AOutput, Integer AWidth, Integer AHeight,
                       Integer APixelSize, bool ABottomUp);

}  // namespace Korvane

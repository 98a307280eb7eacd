// The DirectDraw Surface file format: a magic, a 124-byte header and the
// pixel data of every mip level, cube face or volume slice.
#pragma once

#include "lib/formats/Korvane.Imaging.h"

namespace Korvane {

class TDDSFileFormat : public TImageFileFormat {
 public:
  TDDSFileFormat();

  bool TestFormat(TImagingHandle AHandle) override;
  void CheckOptionsValidity() override;
  void RegisterOptions() override;

  // Set by loading: what the last file read by this object held.
  bool LoadedCubeMap() const { return FLoadedCubeMap; }
  bool LoadedVolume() const { return FLoadedVolume; }
  Integer LoadedMipMapCount() const { return FLoadedMipMapCount; }
  Integer LoadedDepth() const { return FLoadedDepth; }
  // What saving writes.
  bool SaveCubeMap() const { return FSaveCubeMap; }
  void SetSaveCubeMap(bool AValue) { FSaveCubeMap = AValue; }
  bool SaveVolume() const { return FSaveVolume; }
  void SetSaveVolume(bool AValue) { FSaveVolume = AValue; }
  Integer SaveMipMapCount() const { return FSaveMipMapCount; }
  void SetSaveMipMapCount(Integer AValue) { FSaveMipMapCount = AValue; }
  Integer SaveDepth() const { return FSaveDepth; }
  void SetSaveDepth(Integer AValue) { FSaveDepth = AValue; }

 protected:
  bool ReadImages(TImagingHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
  bool WriteImages(TImagingHandle AHandle, const TDynImageDataArray& AImages, Integer AIndex) override;
  void ConvertForSaving(TImageData& AImage, const TImageFormatInfo& AInfo) override;

 private:
  // 32-bit settings so that the option registry can reach them.
  Integer FLoadedCubeMap = 0;
  Integer FLoadedVolume = 0;
  Integer FLoadedMipMapCount = 0;
  Integer FLoadedDepth = 0;
  Integer FSaveCubeMap = 0;
  Integer FSaveVolume = 0;
  Integer FSaveMipMapCount = 1;
  Integer FSaveDepth = 1;
};

}  // namespace Korvane

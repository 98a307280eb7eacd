// The image library's operations on TImageData records, its error type, the
// option registry, and the file-format base class with its registry.
//
// Functions return false for an invalid image and raise EImagingError (with
// the operation's message, then " Exception Message: " and the message of
// the error caught) when something fails inside; broken preconditions raise
// the platform's EAssertionFailed before anything changes.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/Korvane.Imaging.Formats.h"
#include "lib/formats/Korvane.Imaging.IO.h"
#include "lib/formats/Korvane.Imaging.Types.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringList.h"

namespace Korvane {

KORVANE_DECLARE_EXCEPTION(EImagingError, Exception);

// Raises EImagingError with the formatted message; called while an exception
// is being handled, the handled exception's message is appended after
// " Exception Message: ".
[[noreturn]] void RaiseImaging(std::string_view AMessage, std::initializer_list<TVarRec> AArgs);

// Largest width or height of an image (the platform bitmap's limit) and the
// largest pixel block (below 2^31 bytes).
inline constexpr Integer MaxImageSide = 16384;
inline constexpr int64_t MaxImageBytes = int64_t(INT32_MAX);

void InitImage(TImageData& AImage);
bool NewImage(Integer AWidth, Integer AHeight, TImageFormat AFormat, TImageData& AImage);
bool TestImage(const TImageData& AImage);
void FreeImage(TImageData& AImage);
void FreeImagesInArray(TDynImageDataArray& AImages);
bool TestImagesInArray(const TDynImageDataArray& AImages);
bool CloneImage(const TImageData& ASource, TImageData& ATarget);
bool ConvertImage(TImageData& AImage, TImageFormat ADestFormat);
bool SwapChannels(TImageData& AImage, Integer ASrcChannel, Integer ADstChannel);
bool FlipImage(TImageData& AImage);
bool ResizeImage(TImageData& AImage, Integer ANewWidth, Integer ANewHeight, TResizeFilter AFilter);
bool CopyRect(const TImageData& ASrcImage, Integer AXSrc, Integer AYSrc, Integer AWidth, Integer AHeight,
              TImageData& ADstImage, Integer AXDst, Integer AYDst);
bool StretchRect(const TImageData& ASrcImage, Integer ASrcX, Integer ASrcY, Integer ASrcWidth, Integer ASrcHeight,
                 TImageData& ADstImage, Integer ADstX, Integer ADstY, Integer ADstWidth, Integer ADstHeight,
                 TResizeFilter AFilter);
Integer FindColor(const TColor32Rec* APalette, Integer AEntries, const TColor32Rec& AColor);
void FillGrayscalePalette(TColor32Rec* APalette, Integer AEntries);
void SwapChannelsOfPalette(TColor32Rec* APalette, Integer AEntries, Integer ASrcChannel, Integer ADstChannel);
std::string ImageToStr(const TImageData& AImage);

// Option ids.
inline constexpr Integer ImagingTargaRLE = 13;
inline constexpr Integer ImagingDDSLoadedCubeMap = 14;
inline constexpr Integer ImagingDDSLoadedVolume = 15;
inline constexpr Integer ImagingDDSLoadedMipMapCount = 16;
inline constexpr Integer ImagingDDSLoadedDepth = 17;
inline constexpr Integer ImagingDDSSaveCubeMap = 18;
inline constexpr Integer ImagingDDSSaveVolume = 19;
inline constexpr Integer ImagingDDSSaveMipMapCount = 20;
inline constexpr Integer ImagingDDSSaveDepth = 21;
inline constexpr Integer ImagingColorReductionMask = 128;
inline constexpr Integer ImagingLoadOverrideFormat = 129;
inline constexpr Integer ImagingSaveOverrideFormat = 130;
inline constexpr Integer ImagingMipMapFilter = 131;
inline constexpr Integer InvalidOption = -2147483647;

// The registry keeps the address of each option's setting; it is guarded, so
// options may be read and written from any thread. The file formats' options
// refer to the instances in the format list, which live until the program
// ends.
bool RegisterOption(Integer AOptionId, Integer* AVariable);
Integer GetOption(Integer AOptionId);
bool SetOption(Integer AOptionId, Integer AValue);

// Up to 8 saved sets of every registered option's value.
class TOptionStack {
 public:
  bool Push();
  bool Pop();

 private:
  std::vector<std::vector<Integer>> FStack;
};
TOptionStack& OptionStack();

// Base of the file formats. Loading and saving run against a file, a stream
// or a memory block; subclasses parse and write through the handle's I/O.
class TImageFileFormat {
 public:
  TImageFileFormat();
  virtual ~TImageFileFormat();
  TImageFileFormat(const TImageFileFormat&) = delete;
  TImageFileFormat& operator=(const TImageFileFormat&) = delete;

  bool LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool LoadFromStream(TStream* AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool LoadFromMemory(const void* AData, Integer ASize, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool SaveToStream(TStream* AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
  bool SaveToMemory(void* AData, Integer& ASize, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);

  // AImage itself when its format is supported (must be freed false), else a
  // converted clone.
  bool MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed);
  virtual bool TestFormat(TImagingHandle AHandle);
  bool TestFileName(const std::string& AFileName);
  virtual void CheckOptionsValidity() {}

  const std::string& Name() const { return FName; }
  bool CanLoad() const { return FCanLoad; }
  bool CanSave() const { return FCanSave; }
  bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
  const TStringList& Extensions() const { return FExtensions; }
  const TStringList& Masks() const { return FMasks; }
  TImageFormats SupportedFormats() { return GetSupportedFormats(); }

  // Registers the object's settings as options; run for the instance that
  // the format list keeps.
  virtual void RegisterOptions() {}

 protected:
  virtual TImageFormats GetSupportedFormats() { return FSupportedFormats; }
  virtual bool ReadImages(TImagingHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
  virtual bool WriteImages(TImagingHandle AHandle, const TDynImageDataArray& AImages, Integer AIndex);
  virtual void ConvertForSaving(TImageData& AImage, const TImageFormatInfo& AInfo) {}
  virtual bool IsImageSupported(const TImageData& AImage);

  void AddMasks(std::string_view AMasks);
  const TImageFormatInfo& GetFormatInfo(TImageFormat AFormat);
  bool PrepareLoad(TImagingHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
  bool PostLoadCheck(TDynImageDataArray& AImages, bool AReadResult);
  bool PrepareSave(TImagingHandle AHandle, const TDynImageDataArray& AImages, Integer& AIndex);

  TStringList FExtensions;
  TStringList FMasks;
  std::string FName;
  bool FCanLoad = false;
  bool FCanSave = false;
  bool FIsMultiImageFormat = false;
  TImageFormats FSupportedFormats;
  Integer FFirstIdx = 0;
  Integer FLastIdx = 0;

 private:
  bool LoadWith(TImagingHandleRec& AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel,
                const std::string& ANotValidMessage);
  bool SaveWith(TImagingHandleRec& AHandle, const TDynImageDataArray& AImages, bool AOnlyFirstLevel);
};

// The format list: RegisterImageFileFormat makes one instance and keeps it
// until the program ends.
void RegisterImageFileFormat(std::unique_ptr<TImageFileFormat> AFormat);
template <class T>
T* RegisterImageFileFormat() {
  auto format = std::make_unique<T>();
  T* result = format.get();
  RegisterImageFileFormat(std::move(format));
  return result;
}
std::vector<TImageFileFormat*> ImageFileFormats();

}  // namespace Korvane

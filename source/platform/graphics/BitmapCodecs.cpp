// The image codecs behind TBitmap. Image files are decoded by the libraries
// made for each format and fuzzed continuously (libpng, libjpeg-turbo,
// giflib, libtiff); BMP by our own reader with checked arithmetic.
// stb_image_write writes png, jpg and bmp and stb_image_resize scales: neither
// reads untrusted bytes.
//
// Every decoder reads the declared size first and checks it against the
// budget (and, where the format bounds it, against the data present) before
// any pixel memory exists, decodes straight into the BGRA pixels, and fails
// with EBitmapLoadingFailed when data is bad or missing; no partly decoded
// image is returned. The libraries' messages never reach stderr.
//
// libpng and libjpeg report errors by longjmp. Each function that calls
// setjmp holds only plain C data in its frame, the libraries' objects are
// freed by the C++ caller (which has no setjmp of its own), and the error
// becomes an exception there, outside the jump's reach.

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/graphics/Bitmap.h"
#include "platform/native/Library.h"
#include "platform/rtl/Strings.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

// The decoders' libraries, opened when the first image of their format is
// decoded (Debian 12's sonames). Below the tables, each function's name
// stands for its entry in the table, so the decoders read as calls into the
// libraries.
#define KORVANE_PNG_FUNCTIONS(X) \
  X(png_create_info_struct) \
  X(png_create_read_struct) \
  X(png_destroy_read_struct) \
  X(png_error) \
  X(png_get_IHDR) \
  X(png_get_error_ptr) \
  X(png_get_io_ptr) \
  X(png_get_rowbytes) \
  X(png_longjmp) \
  X(png_read_image) \
  X(png_read_info) \
  X(png_read_update_info) \
  X(png_set_add_alpha) \
  X(png_set_bgr) \
  X(png_set_expand) \
  X(png_set_gray_to_rgb) \
  X(png_set_interlace_handling) \
  X(png_set_keep_unknown_chunks) \
  X(png_set_longjmp_fn) \
  X(png_set_read_fn) \
  X(png_set_strip_16) \
  X(png_set_user_limits)
#define KORVANE_JPEG_FUNCTIONS(X) \
  X(jpeg_CreateDecompress) \
  X(jpeg_calc_output_dimensions) \
  X(jpeg_destroy_decompress) \
  X(jpeg_finish_decompress) \
  X(jpeg_read_header) \
  X(jpeg_read_scanlines) \
  X(jpeg_resync_to_restart) \
  X(jpeg_start_decompress) \
  X(jpeg_std_error)
#define KORVANE_GIF_FUNCTIONS(X) \
  X(DGifCloseFile) \
  X(DGifGetExtension) \
  X(DGifGetExtensionNext) \
  X(DGifGetImageDesc) \
  X(DGifGetLine) \
  X(DGifGetRecordType) \
  X(DGifOpen) \
  X(GifErrorString)
#define KORVANE_TIFF_FUNCTIONS(X) \
  X(TIFFClientOpenExt) \
  X(TIFFClose) \
  X(TIFFGetField) \
  X(TIFFGetFieldDefaulted) \
  X(TIFFOpenOptionsAlloc) \
  X(TIFFOpenOptionsFree) \
  X(TIFFOpenOptionsSetErrorHandlerExtR) \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc) \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFRGBAImageOK) \
  X(TIFFReadRGBAImageOriented) \
  X(TIFFScanlineSize64)
namespace {
KORVANE_LIBRARY_TABLE(TPngLibrary, "libpng16.so.16", KORVANE_PNG_FUNCTIONS)
KORVANE_LIBRARY_TABLE(TJpegLibrary, "libjpeg.so.62", KORVANE_JPEG_FUNCTIONS)
KORVANE_LIBRARY_TABLE(TGifLibrary, "libgif.so.7", KORVANE_GIF_FUNCTIONS)
KORVANE_LIBRARY_TABLE(TTiffLibrary, "libtiff.so.6", KORVANE_TIFF_FUNCTIONS)
}  // namespace
// clang-format off
#define png_create_info_struct (TPngLibrary::Get().png_create_info_struct)
#define png_create_read_struct (TPngLibrary::Get().png_create_read_struct)
#define png_destroy_read_struct (TPngLibrary::Get().png_destroy_read_struct)
#define png_error (TPngLibrary::Get().png_error)
#define png_get_IHDR (TPngLibrary::Get().png_get_IHDR)
#define png_get_error_ptr (TPngLibrary::Get().png_get_error_ptr)
#define png_get_io_ptr (TPngLibrary::Get().png_get_io_ptr)
#define png_get_rowbytes (TPngLibrary::Get().png_get_rowbytes)
#define png_longjmp (TPngLibrary::Get().png_longjmp)
#define png_read_image (TPngLibrary::Get().png_read_image)
#define png_read_info (TPngLibrary::Get().png_read_info)
#define png_read_update_info (TPngLibrary::Get().png_read_update_info)
#define png_set_add_alpha (TPngLibrary::Get().png_set_add_alpha)
#define png_set_bgr (TPngLibrary::Get().png_set_bgr)
#define png_set_expand (TPngLibrary::Get().png_set_expand)
#define png_set_gray_to_rgb (TPngLibrary::Get().png_set_gray_to_rgb)
#define png_set_interlace_handling (TPngLibrary::Get().png_set_interlace_handling)
#define png_set_keep_unknown_chunks (TPngLibrary::Get().png_set_keep_unknown_chunks)
#define png_set_longjmp_fn (TPngLibrary::Get().png_set_longjmp_fn)
#define png_set_read_fn (TPngLibrary::Get().png_set_read_fn)
#define png_set_strip_16 (TPngLibrary::Get().png_set_strip_16)
#define png_set_user_limits (TPngLibrary::Get().png_set_user_limits)
#define jpeg_CreateDecompress (TJpegLibrary::Get().jpeg_CreateDecompress)
#define jpeg_calc_output_dimensions (TJpegLibrary::Get().jpeg_calc_output_dimensions)
#define jpeg_destroy_decompress (TJpegLibrary::Get().jpeg_destroy_decompress)
#define jpeg_finish_decompress (TJpegLibrary::Get().jpeg_finish_decompress)
#define jpeg_read_header (TJpegLibrary::Get().jpeg_read_header)
#define jpeg_read_scanlines (TJpegLibrary::Get().jpeg_read_scanlines)
#define jpeg_resync_to_restart (TJpegLibrary::Get().jpeg_resync_to_restart)
#define jpeg_start_decompress (TJpegLibrary::Get().jpeg_start_decompress)
#define jpeg_std_error (TJpegLibrary::Get().jpeg_std_error)
#define DGifCloseFile (TGifLibrary::Get().DGifCloseFile)
#define DGifGetExtension (TGifLibrary::Get().DGifGetExtension)
#define DGifGetExtensionNext (TGifLibrary::Get().DGifGetExtensionNext)
#define DGifGetImageDesc (TGifLibrary::Get().DGifGetImageDesc)
#define DGifGetLine (TGifLibrary::Get().DGifGetLine)
#define DGifGetRecordType (TGifLibrary::Get().DGifGetRecordType)
#define DGifOpen (TGifLibrary::Get().DGifOpen)
#define GifErrorString (TGifLibrary::Get().GifErrorString)
#define TIFFClientOpenExt (TTiffLibrary::Get().TIFFClientOpenExt)
#define TIFFClose (TTiffLibrary::Get().TIFFClose)
#define TIFFGetField (TTiffLibrary::Get().TIFFGetField)
#define TIFFGetFieldDefaulted (TTiffLibrary::Get().TIFFGetFieldDefaulted)
#define TIFFOpenOptionsAlloc (TTiffLibrary::Get().TIFFOpenOptionsAlloc)
#define TIFFOpenOptionsFree (TTiffLibrary::Get().TIFFOpenOptionsFree)
#define TIFFOpenOptionsSetErrorHandlerExtR (TTiffLibrary::Get().TIFFOpenOptionsSetErrorHandlerExtR)
#define TIFFOpenOptionsSetMaxSingleMemAlloc (TTiffLibrary::Get().TIFFOpenOptionsSetMaxSingleMemAlloc)
#define TIFFOpenOptionsSetWarningHandlerExtR (TTiffLibrary::Get().TIFFOpenOptionsSetWarningHandlerExtR)
#define TIFFRGBAImageOK (TTiffLibrary::Get().TIFFRGBAImageOK)
#define TIFFReadRGBAImageOriented (TTiffLibrary::Get().TIFFReadRGBAImageOriented)
#define TIFFScanlineSize64 (TTiffLibrary::Get().TIFFScanlineSize64)
// clang-format on

namespace Korvane::Platform::Detail {

namespace {

enum class TImageKind { Unknown, Png, Jpeg, Gif, Bmp, Tiff };

TImageKind Sniff(const Byte* AData, size_t ASize) {
  auto starts = [&](const char* AMagic, size_t ALength) {
    return ASize >= ALength && std::memcmp(AData, AMagic, ALength) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return TImageKind::Png;
  if (starts("\xFF\xD8\xFF", 3)) return TImageKind::Jpeg;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return TImageKind::Gif;
  if (starts("BM", 2)) return TImageKind::Bmp;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return TImageKind::Tiff;
  return TImageKind::Unknown;
}

[[noreturn]] void Fail(const char* AKind, const std::string& AReason) {
  throw EBitmapLoadingFailed(Format("Invalid %s data: %s", {AKind, AReason}));
}

// The declared size against the budget; runs before any pixel memory exists.
void CheckBudget(const char* AKind, Int64 AWidth, Int64 AHeight, const TImageDecodeBudget& ABudget) {
  if (AWidth < 1 || AHeight < 1) Fail(AKind, Format("image size %d x %d", {AWidth, AHeight}));
  if (AWidth > ABudget.MaxSide || AHeight > ABudget.MaxSide || AWidth * AHeight * 4 > ABudget.MaxPixelBytes)
    throw EBitmapLoadingFailed(Format("The %s image of %d x %d pixels exceeds the decoding budget "
                                      "(%d pixels a side, %d bytes of pixels)",
                                      {AKind, AWidth, AHeight, ABudget.MaxSide, ABudget.MaxPixelBytes}));
}

// What a library may allocate for its own work: the budget's pixel bytes,
// with a floor for headers and tables that small images need too.
Int64 WorkingMemory(const TImageDecodeBudget& ABudget) { return std::max<Int64>(ABudget.MaxPixelBytes, 1 << 20); }

// The pixels of an AWidth x AHeight bitmap, all zero (transparent black).
void AllocatePixels(Int64 AWidth, Int64 AHeight, TBytes& APixels) {
  APixels.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 4, Byte{0});
}

uint32_t Le16(const Byte* AData) { return static_cast<uint32_t>(AData[0]) | static_cast<uint32_t>(AData[1]) << 8; }

uint32_t Le32(const Byte* AData) {
  return static_cast<uint32_t>(AData[0]) | static_cast<uint32_t>(AData[1]) << 8 |
         static_cast<uint32_t>(AData[2]) << 16 | static_cast<uint32_t>(AData[3]) << 24;
}

// ---- PNG (libpng) ----

struct TPngState {
  png_structp Png;
  png_infop Info;
  const Byte* Data;
  size_t Size;
  size_t Position;
  png_uint_32 Width;
  png_uint_32 Height;
  int BitDepth;
  int ColorType;
  char Error[256];
};

void PngError(png_structp APng, png_const_charp AMessage) {
  auto* state = static_cast<TPngState*>(png_get_error_ptr(APng));
  std::snprintf(state->Error, sizeof(state->Error), "%s", AMessage ? AMessage : "unknown error");
  png_longjmp(APng, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp APng, png_bytep AOutput, size_t ACount) {
  auto* state = static_cast<TPngState*>(png_get_io_ptr(APng));
  if (ACount > state->Size - state->Position) png_error(APng, "the data ends before the image");
  std::memcpy(AOutput, state->Data + state->Position, ACount);
  state->Position += ACount;
}

// Reads up to the image data. Plain C data only in this frame (see the top).
bool PngReadHeader(TPngState* AState, png_uint_32 AMaxSide) {
  if (setjmp(png_jmpbuf(AState->Png))) return false;
  png_set_read_fn(AState->Png, AState, PngRead);
  png_set_user_limits(AState->Png, AMaxSide, AMaxSide);
  // Text, profiles and other chunks that do not change the pixels are skipped
  // unread.
  static const png_byte ignored[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(AState->Png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(AState->Png, PNG_HANDLE_CHUNK_NEVER, ignored, static_cast<int>(sizeof(ignored) / 5));
  png_read_info(AState->Png, AState->Info);
  int interlace = 0;
  png_get_IHDR(AState->Png, AState->Info, &AState->Width, &AState->Height, &AState->BitDepth, &AState->ColorType,
               &interlace, nullptr, nullptr);
  return true;
}

// Decodes every row into ARows as 8-bit BGRA: palettes and transparency
// expanded, grey spread to RGB, 16-bit samples cut to their high byte, no
// gamma applied.
bool PngReadPixels(TPngState* AState, png_bytep* ARows) {
  if (setjmp(png_jmpbuf(AState->Png))) return false;
  png_structp png = AState->Png;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, AState->Info);
  if (png_get_rowbytes(png, AState->Info) != static_cast<size_t>(AState->Width) * 4)
    png_error(png, "unexpected row layout");
  png_read_image(png, ARows);
  return true;
}

void DecodePng(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
               Integer& AHeight, TBytes& APixels) {
  TPngState state{};
  state.Data = AData;
  state.Size = ASize;
  state.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (!state.Png) Fail("PNG", "out of memory");
  struct TFree {
    TPngState& S;
    ~TFree() { png_destroy_read_struct(&S.Png, S.Info ? &S.Info : nullptr, nullptr); }
  } free{state};
  state.Info = png_create_info_struct(state.Png);
  if (!state.Info) Fail("PNG", "out of memory");
  if (!PngReadHeader(&state, static_cast<png_uint_32>(std::max(ABudget.MaxSide, 1)))) Fail("PNG", state.Error);
  CheckBudget("PNG", state.Width, state.Height, ABudget);
  // Deflate turns one byte into at most 1032: an image whose filtered rows
  // cannot come out of the bytes left is cut short.
  const Int64 channels = state.ColorType == PNG_COLOR_TYPE_GRAY || state.ColorType == PNG_COLOR_TYPE_PALETTE ? 1
                         : state.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA                                    ? 2
                         : state.ColorType == PNG_COLOR_TYPE_RGB                                           ? 3
                                                                                                           : 4;
  const Int64 rowBytes = (Int64{state.Width} * channels * state.BitDepth + 7) / 8 + 1;
  const Int64 left = static_cast<Int64>(ASize - state.Position);
  if (rowBytes * Int64{state.Height} > left * 1032 + 1032)
    Fail("PNG", Format("%d x %d pixels cannot be held by %d bytes", {Int64{state.Width}, Int64{state.Height}, left}));
  AllocatePixels(state.Width, state.Height, APixels);
  std::vector<png_bytep> rows(state.Height);
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = APixels.data() + y * state.Width * 4;
  if (!PngReadPixels(&state, rows.data())) Fail("PNG", state.Error);
  AWidth = static_cast<Integer>(state.Width);
  AHeight = static_cast<Integer>(state.Height);
}

// ---- JPEG (libjpeg-turbo) ----

// Progressive files may hold any number of scans, each a pass over the whole
// image; real ones have about ten.
constexpr int MaxJpegScans = 500;

struct TJpegState {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Errors;
  jpeg_source_mgr Source;
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  char Error[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr AInfo) {
  auto* state = static_cast<TJpegState*>(AInfo->client_data);
  (*AInfo->err->format_message)(AInfo, state->Error);
  std::longjmp(state->Jump, 1);
}

// Warnings stay silent, except those saying that data is missing: the
// library would fill the rest of the image with grey and carry on.
void JpegEmitMessage(j_common_ptr AInfo, int ALevel) {
  if (ALevel < 0 && (AInfo->err->msg_code == JWRN_HIT_MARKER || AInfo->err->msg_code == JWRN_JPEG_EOF))
    JpegErrorExit(AInfo);
}

void JpegOutputMessage(j_common_ptr) {}

void JpegProgress(j_common_ptr AInfo) {
  auto* info = reinterpret_cast<j_decompress_ptr>(AInfo);
  if (info->input_scan_number > MaxJpegScans) {
    auto* state = static_cast<TJpegState*>(AInfo->client_data);
    std::snprintf(state->Error, sizeof(state->Error), "more than %d scans", MaxJpegScans);
    std::longjmp(state->Jump, 1);
  }
}

// The whole file is in memory: asking for more means it ends early.
void JpegInitSource(j_decompress_ptr) {}
boolean JpegFillInput(j_decompress_ptr AInfo) {
  ERREXIT(AInfo, JERR_INPUT_EOF);
  return FALSE;
}
void JpegSkipInput(j_decompress_ptr AInfo, long ACount) {
  if (ACount <= 0) return;
  if (static_cast<unsigned long>(ACount) > AInfo->src->bytes_in_buffer) ERREXIT(AInfo, JERR_INPUT_EOF);
  AInfo->src->next_input_byte += ACount;
  AInfo->src->bytes_in_buffer -= static_cast<size_t>(ACount);
}
void JpegTermSource(j_decompress_ptr) {}

// Creates the decoder and reads the headers. Plain C data only in this frame.
bool JpegReadHeader(TJpegState* AState, const Byte* AData, size_t ASize, long AMaxMemory) {
  if (setjmp(AState->Jump)) return false;
  jpeg_decompress_struct& info = AState->Info;
  info.err = jpeg_std_error(&AState->Errors);
  AState->Errors.error_exit = JpegErrorExit;
  AState->Errors.emit_message = JpegEmitMessage;
  AState->Errors.output_message = JpegOutputMessage;
  info.client_data = AState;
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = AMaxMemory;
  AState->Source.next_input_byte = AData;
  AState->Source.bytes_in_buffer = ASize;
  AState->Source.init_source = JpegInitSource;
  AState->Source.fill_input_buffer = JpegFillInput;
  AState->Source.skip_input_data = JpegSkipInput;
  AState->Source.resync_to_restart = jpeg_resync_to_restart;
  AState->Source.term_source = JpegTermSource;
  info.src = &AState->Source;
  AState->Progress.progress_monitor = JpegProgress;
  info.progress = &AState->Progress;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(AState->Error, sizeof(AState->Error), "no image");
    return false;
  }
  info.out_color_space =
      info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_calc_output_dimensions(&info);
  return true;
}

// Decodes every row into APixels (4 bytes a pixel). Plain C data only here.
bool JpegReadPixels(TJpegState* AState, Byte* APixels) {
  if (setjmp(AState->Jump)) return false;
  jpeg_decompress_struct& info = AState->Info;
  const JDIMENSION width = info.output_width, height = info.output_height;
  jpeg_start_decompress(&info);
  if (info.output_width != width || info.output_height != height || info.output_components != 4) {
    std::snprintf(AState->Error, sizeof(AState->Error), "unexpected output layout");
    return false;
  }
  JSAMPROW rows[16];
  while (info.output_scanline < height) {
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = APixels + (static_cast<size_t>(first) + i) * width * 4;
    if (jpeg_read_scanlines(&info, rows, count) == 0) {
      std::snprintf(AState->Error, sizeof(AState->Error), "no rows decoded");
      return false;
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

void DecodeJpeg(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
                Integer& AHeight, TBytes& APixels) {
  TJpegState state{};
  struct TFree {
    TJpegState& S;
    ~TFree() { jpeg_destroy_decompress(&S.Info); }
  } free{state};
  if (!JpegReadHeader(&state, AData, ASize, static_cast<long>(WorkingMemory(ABudget)))) Fail("JPEG", state.Error);
  const jpeg_decompress_struct& info = state.Info;
  CheckBudget("JPEG", info.output_width, info.output_height, ABudget);
  // A Huffman-coded sequential image spends at least two bits a block (the
  // shortest DC and end-of-block codes): one with fewer bytes is cut short.
  if (!info.progressive_mode && !info.arith_code) {
    Int64 blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
      blocks += Int64{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    if (blocks * 2 > static_cast<Int64>(ASize) * 8)
      Fail("JPEG", Format("%d blocks cannot be held by %d bytes", {blocks, static_cast<Int64>(ASize)}));
  }
  AllocatePixels(info.output_width, info.output_height, APixels);
  if (!JpegReadPixels(&state, APixels.data())) Fail("JPEG", state.Error);
  if (info.out_color_space == JCS_CMYK) {
    // Adobe's inverted CMYK (and YCCK, which the library turns into it):
    // each colour is its ink value times black.
    auto mix = [](uint32_t AInk, uint32_t ABlack) {
      const uint32_t t = AInk * ABlack + 128;
      return static_cast<Byte>((t + (t >> 8)) >> 8);
    };
    for (size_t i = 0; i < APixels.size(); i += 4) {
      const Byte c = APixels[i], m = APixels[i + 1], y = APixels[i + 2], k = APixels[i + 3];
      APixels[i + 0] = mix(y, k);
      APixels[i + 1] = mix(m, k);
      APixels[i + 2] = mix(c, k);
      APixels[i + 3] = 255;
    }
  }
  AWidth = static_cast<Integer>(info.output_width);
  AHeight = static_cast<Integer>(info.output_height);
}

// ---- GIF (giflib) ----

struct TGifSource {
  const Byte* Data;
  size_t Size;
  size_t Position;
};

int GifRead(GifFileType* AGif, GifByteType* AOutput, int ACount) {
  auto* source = static_cast<TGifSource*>(AGif->UserData);
  if (ACount <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(ACount), source->Size - source->Position);
  std::memcpy(AOutput, source->Data + source->Position, n);
  source->Position += n;
  return static_cast<int>(n);
}

[[noreturn]] void FailGif(int AError) {
  const char* text = GifErrorString(AError);
  Fail("GIF", text ? text : "unknown error");
}

// The first frame on the logical screen: pixels outside the frame take the
// background colour when its index is above 0 and stay transparent black
// otherwise; transparent pixels and indices beyond the colour table stay
// transparent black.
void DecodeGif(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
               Integer& AHeight, TBytes& APixels) {
  TGifSource source{AData, ASize, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, GifRead, &error);
  if (!gif) FailGif(error);
  struct TClose {
    GifFileType* G;
    ~TClose() {
      int ignored = 0;
      DGifCloseFile(G, &ignored);
    }
  } close{gif};
  const Int64 width = gif->SWidth, height = gif->SHeight;
  CheckBudget("GIF", width, height, ABudget);
  int transparent = -1;
  for (bool image = false; !image;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) FailGif(gif->Error);
    switch (type) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) FailGif(gif->Error);
        // The graphic control block: flags, delay (2 bytes), transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) transparent = block[1] & 1 ? block[4] : -1;
        while (block)
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) FailGif(gif->Error);
        break;
      }
      case IMAGE_DESC_RECORD_TYPE:
        image = true;
        break;
      case TERMINATE_RECORD_TYPE:
        Fail("GIF", "no image");
      default:
        Fail("GIF", "unknown record");
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) FailGif(gif->Error);
  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0 ||
      Int64{frame.Left} + frame.Width > width || Int64{frame.Top} + frame.Height > height)
    Fail("GIF", "the frame lies outside the image");
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map) Fail("GIF", "no colour table");
  // LZW codes take at least one bit and stand for at most 4096 pixels.
  const Int64 framePixels = Int64{frame.Width} * frame.Height;
  if (framePixels > static_cast<Int64>(ASize - source.Position) * 8 * 4096)
    Fail("GIF", Format("%d pixels cannot be held by the data", {framePixels}));
  Byte palette[256][4] = {};
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
    if (i == transparent) continue;
    palette[i][0] = map->Colors[i].Blue;
    palette[i][1] = map->Colors[i].Green;
    palette[i][2] = map->Colors[i].Red;
    palette[i][3] = 255;
  }
  AllocatePixels(width, height, APixels);
  const int background = gif->SBackGroundColor;
  if (background > 0) {
    Byte fill[4] = {0, 0, 0, 255};
    if (gif->SColorMap && background < gif->SColorMap->ColorCount) {
      const GifColorType& c = gif->SColorMap->Colors[background];
      fill[0] = c.Blue, fill[1] = c.Green, fill[2] = c.Red;
    }
    for (Int64 y = 0; y < height; ++y)
      for (Int64 x = 0; x < width; ++x)
        if (y < frame.Top || y >= frame.Top + frame.Height || x < frame.Left || x >= frame.Left + frame.Width)
          std::memcpy(&APixels[static_cast<size_t>((y * width + x) * 4)], fill, 4);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  // Interlaced frames store every 8th row from 0, every 8th from 4, every
  // 4th from 2, then every 2nd from 1.
  static const int passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
  int pass = 0, row = 0;
  for (int i = 0; i < frame.Height; ++i) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) FailGif(gif->Error);
    int y = i;
    if (frame.Interlace) {
      while (row >= frame.Height && pass < 3) row = passStart[++pass];
      y = row;
      row += passStep[pass];
    }
    Byte* out = &APixels[static_cast<size_t>(((Int64{frame.Top} + y) * width + frame.Left) * 4)];
    for (int x = 0; x < frame.Width; ++x) std::memcpy(out + x * 4, palette[line[static_cast<size_t>(x)]], 4);
  }
  AWidth = static_cast<Integer>(width);
  AHeight = static_cast<Integer>(height);
}

// ---- BMP (our own reader) ----

// A channel under a bit mask spread to 8 bits by repeating its bits.
struct TBmpChannel {
  uint32_t Mask = 0;
  int Shift = 0;  // right shift putting the mask's top bit at bit 7 (negative: left)
  int Bits = 0;

  static TBmpChannel Of(uint32_t AMask) {
    TBmpChannel c;
    c.Mask = AMask;
    if (AMask) {
      c.Shift = 31 - __builtin_clz(AMask) - 7;
      c.Bits = __builtin_popcount(AMask);
    }
    return c;
  }
  Byte Get(uint32_t AValue) const {
    static constexpr uint32_t multiply[9] = {0, 0xFF, 0x55, 0x49, 0x11, 0x21, 0x41, 0x81, 0x01};
    static constexpr int shift[9] = {0, 0, 0, 1, 0, 2, 4, 6, 0};
    uint32_t v = AValue & Mask;
    v = Shift < 0 ? v << -Shift : v >> Shift;
    v >>= 8 - Bits;
    return static_cast<Byte>((v * multiply[Bits]) >> shift[Bits]);
  }
};

// Uncompressed and bit-field BMPs with the usual headers (12, 40, 56, 108 and
// 124 bytes), 1, 4, 8, 16, 24 and 32 bits a pixel; rows bottom first unless
// the height is negative. Run-length files are refused.
void DecodeBmp(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
               Integer& AHeight, TBytes& APixels) {
  if (ASize < 18) Fail("BMP", "truncated header");
  const UInt64 offset = Le32(AData + 10);
  const uint32_t headerSize = Le32(AData + 14);
  if (headerSize != 12 && headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124)
    Fail("BMP", Format("unsupported header of %d bytes", {Int64{headerSize}}));
  if (ASize < 14 + UInt64{headerSize}) Fail("BMP", "truncated header");
  Int64 width, height;
  uint32_t planes, bpp, compression = 0;
  if (headerSize == 12) {
    width = Le16(AData + 18);
    height = Le16(AData + 20);
    planes = Le16(AData + 22);
    bpp = Le16(AData + 24);
  } else {
    width = static_cast<int32_t>(Le32(AData + 18));
    height = static_cast<int32_t>(Le32(AData + 22));
    planes = Le16(AData + 26);
    bpp = Le16(AData + 28);
    compression = Le32(AData + 30);
  }
  if (planes != 1) Fail("BMP", "more than one plane");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    Fail("BMP", Format("unsupported %d bits a pixel", {Int64{bpp}}));
  if (compression == 1 || compression == 2) Fail("BMP", "run-length compression is not supported");
  if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32)))
    Fail("BMP", Format("unsupported compression %d", {Int64{compression}}));
  const bool topDown = height < 0;
  height = std::abs(height);  // a 32-bit value in 64 bits: no overflow
  CheckBudget("BMP", width, height, ABudget);

  UInt64 headerEnd = 14 + UInt64{headerSize};
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool zeroAlphaMeansOpaque = false;
  if (bpp == 16 || bpp == 32) {
    if (compression == 3) {
      if (headerSize == 40) {
        if (ASize < headerEnd + 12) Fail("BMP", "truncated bit masks");
        for (int i = 0; i < 3; ++i) masks[i] = Le32(AData + headerEnd + i * 4);
        headerEnd += 12;
      } else {
        for (int i = 0; i < 4; ++i) masks[i] = Le32(AData + 54 + i * 4);
      }
    } else if (bpp == 16) {
      masks[0] = 31u << 10, masks[1] = 31u << 5, masks[2] = 31u;
    } else {
      masks[0] = 0xFFu << 16, masks[1] = 0xFFu << 8, masks[2] = 0xFFu, masks[3] = 0xFFu << 24;
      // Many writers leave the fourth byte zero: all zero means opaque.
      zeroAlphaMeansOpaque = true;
    }
  }
  const TBmpChannel red = TBmpChannel::Of(masks[0]), green = TBmpChannel::Of(masks[1]),
                    blue = TBmpChannel::Of(masks[2]), alpha = TBmpChannel::Of(masks[3]);
  if ((bpp == 16 || bpp == 32) &&
      (!masks[0] || !masks[1] || !masks[2] || red.Bits > 8 || green.Bits > 8 || blue.Bits > 8 || alpha.Bits > 8))
    Fail("BMP", "bad bit masks");

  // The palette fills the space between the headers and the pixels.
  uint32_t palette[256];
  std::fill(std::begin(palette), std::end(palette), 0xFF000000u);  // missing entries: opaque black
  if (bpp <= 8) {
    const UInt64 entrySize = headerSize == 12 ? 3 : 4;
    if (offset < headerEnd + entrySize || offset > ASize) Fail("BMP", "no palette");
    const UInt64 entries = std::min<UInt64>(256, (offset - headerEnd) / entrySize);
    for (UInt64 i = 0; i < entries; ++i) {
      const Byte* e = AData + headerEnd + i * entrySize;
      palette[i] = 0xFF000000u | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
    }
  } else if (offset < headerEnd) {
    Fail("BMP", "the pixels overlap the header");
  }

  // Rows are padded to four bytes; every row must be present.
  const UInt64 rowBytes = (static_cast<UInt64>(width) * bpp + 31) / 32 * 4;
  const UInt64 needed = rowBytes * static_cast<UInt64>(height);
  if (offset > ASize) Fail("BMP", "the pixels start past the end");
  if (needed > ASize - offset)
    Fail("BMP", Format("%d bytes of pixels missing", {static_cast<Int64>(needed - (ASize - offset))}));
  AllocatePixels(width, height, APixels);
  const bool plain32 = bpp == 32 && masks[0] == 0xFF0000u && masks[1] == 0xFF00u && masks[2] == 0xFFu &&
                       masks[3] == 0xFF000000u;
  Byte alphaSeen = 0;
  const size_t w = static_cast<size_t>(width);
  for (Int64 row = 0; row < height; ++row) {
    const Byte* in = AData + offset + static_cast<UInt64>(row) * rowBytes;
    Byte* out = &APixels[static_cast<size_t>(topDown ? row : height - 1 - row) * w * 4];
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const uint32_t perByte = 8 / bpp, indexMask = (1u << bpp) - 1;
        for (size_t x = 0; x < w; ++x) {
          const uint32_t shift = (perByte - 1 - static_cast<uint32_t>(x % perByte)) * bpp;
          std::memcpy(out + x * 4, &palette[(in[x / perByte] >> shift) & indexMask], 4);
        }
        break;
      }
      case 24:
        for (size_t x = 0; x < w; ++x, in += 3, out += 4) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
        break;
      default:
        if (plain32) {
          std::memcpy(out, in, w * 4);
          for (size_t x = 0; x < w; ++x) alphaSeen |= out[x * 4 + 3];
          break;
        }
        for (size_t x = 0; x < w; ++x, out += 4) {
          const uint32_t v = bpp == 16 ? Le16(in + x * 2) : Le32(in + x * 4);
          out[0] = blue.Get(v);
          out[1] = green.Get(v);
          out[2] = red.Get(v);
          out[3] = masks[3] ? alpha.Get(v) : 255;
          alphaSeen |= out[3];
        }
    }
  }
  if (zeroAlphaMeansOpaque && alphaSeen == 0)
    for (size_t i = 3; i < APixels.size(); i += 4) APixels[i] = 255;
  AWidth = static_cast<Integer>(width);
  AHeight = static_cast<Integer>(height);
}

// ---- TIFF (libtiff) ----

// libtiff reads the image from memory through these.
struct TTiffSource {
  const Byte* Data;
  toff_t Size;
  toff_t Position;
  std::string Error;
};

tmsize_t TiffRead(thandle_t AHandle, void* ABuffer, tmsize_t ACount) {
  auto* s = static_cast<TTiffSource*>(AHandle);
  if (ACount <= 0 || s->Position >= s->Size) return 0;
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(ACount), s->Size - s->Position);
  std::memcpy(ABuffer, s->Data + s->Position, static_cast<size_t>(n));
  s->Position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t AHandle, toff_t AOffset, int AWhence) {
  auto* s = static_cast<TTiffSource*>(AHandle);
  toff_t base = AWhence == SEEK_CUR ? s->Position : AWhence == SEEK_END ? s->Size : 0;
  // Offsets are unsigned; a negative relative offset wraps and is caught here.
  const toff_t target = base + AOffset;
  if (target > s->Size) return static_cast<toff_t>(-1);
  s->Position = target;
  return target;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t AHandle) { return static_cast<TTiffSource*>(AHandle)->Size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* AUserData, const char* AModule, const char* AFormat, va_list AArgs) {
  auto* s = static_cast<TTiffSource*>(AUserData);
  if (s && s->Error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof(text), AFormat, AArgs);
    s->Error = AModule ? std::string(AModule) + ": " + text : std::string(text);
  }
  return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void DecodeTiff(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
                Integer& AHeight, TBytes& APixels) {
  TTiffSource source{AData, static_cast<toff_t>(ASize), 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // No single allocation of libtiff may exceed the budget.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(WorkingMemory(ABudget)));
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &source);
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                 TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff) Fail("TIFF", source.Error);
  struct TCloser {
    TIFF* T;
    ~TCloser() { TIFFClose(T); }
  } closer{tiff};
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h))
    Fail("TIFF", "no image size");
  CheckBudget("TIFF", w, h, ABudget);
  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tiff, reason)) throw EBitmapLoadingFailed(Format("Unsupported TIFF image: %s", {reason}));
  // Uncompressed samples must all be in the file.
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (compression == COMPRESSION_NONE) {
    const UInt64 needed = TIFFScanlineSize64(tiff) * h * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    if (needed > ASize)
      Fail("TIFF", Format("%d bytes of pixels declared in %d bytes",
                          {static_cast<Int64>(needed), static_cast<Int64>(ASize)}));
  }
  AllocatePixels(w, h, APixels);
  // The reader writes 32-bit R, G, B, A words (red in the low byte) into the
  // pixels, stopping at the first error; they are turned into BGRA in place.
  if (!TIFFReadRGBAImageOriented(tiff, w, h, reinterpret_cast<uint32_t*>(APixels.data()), ORIENTATION_TOPLEFT, 1))
    Fail("TIFF", source.Error.empty() ? "cannot read" : source.Error);
  // The reader gives colours multiplied by alpha; bitmaps hold them straight.
  auto straight = [](uint32_t AChannel, uint32_t AAlpha) {
    if (AAlpha == 255 || AAlpha == 0) return static_cast<Byte>(AChannel);
    return static_cast<Byte>(std::min<uint32_t>(255, (AChannel * 255 + AAlpha / 2) / AAlpha));
  };
  for (size_t i = 0; i < APixels.size(); i += 4) {
    uint32_t p;
    std::memcpy(&p, &APixels[i], 4);
    const uint32_t a = TIFFGetA(p);
    APixels[i + 0] = straight(TIFFGetB(p), a);
    APixels[i + 1] = straight(TIFFGetG(p), a);
    APixels[i + 2] = straight(TIFFGetR(p), a);
    APixels[i + 3] = static_cast<Byte>(a);
  }
  AWidth = static_cast<Integer>(w);
  AHeight = static_cast<Integer>(h);
}

void AppendBytes(void* AContext, void* AData, int ASize) {
  auto* output = static_cast<TBytes*>(AContext);
  const auto* bytes = static_cast<const Byte*>(AData);
  output->insert(output->end(), bytes, bytes + ASize);
}

}  // namespace

void DecodeImage(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
                 Integer& AHeight, TBytes& APixels) {
  // The format's library, opened now; an image is refused when it cannot
  // be, saying which library is missing (the data may be fine).
  auto need = [](bool ALoaded, const char* AKind, const char* ALibrary) {
    if (!ALoaded)
      throw EBitmapLoadingFailed(
          Native::LibraryMissingText(ALibrary, Format("to read %s images", {AKind}).c_str()));
  };
  TBytes pixels;
  Integer w = 0, h = 0;
  switch (Sniff(AData, ASize)) {
    case TImageKind::Png:
      need(TPngLibrary::Get().Loaded, "PNG", TPngLibrary::Name);
      DecodePng(AData, ASize, ABudget, w, h, pixels);
      break;
    case TImageKind::Jpeg:
      need(TJpegLibrary::Get().Loaded, "JPEG", TJpegLibrary::Name);
      DecodeJpeg(AData, ASize, ABudget, w, h, pixels);
      break;
    case TImageKind::Gif:
      need(TGifLibrary::Get().Loaded, "GIF", TGifLibrary::Name);
      DecodeGif(AData, ASize, ABudget, w, h, pixels);
      break;
    case TImageKind::Bmp: DecodeBmp(AData, ASize, ABudget, w, h, pixels); break;
    case TImageKind::Tiff:
      need(TTiffLibrary::Get().Loaded, "TIFF", TTiffLibrary::Name);
      DecodeTiff(AData, ASize, ABudget, w, h, pixels);
      break;
    case TImageKind::Unknown: throw EBitmapLoadingFailed("Unknown image format");
  }
  APixels.swap(pixels);
  AWidth = w;
  AHeight = h;
}

void EncodeImage(const std::string& AExtension, const Byte* APixels, Integer AWidth, Integer AHeight,
                 Integer AQuality, TBytes& AOutput) {
  const std::string ext = LowerCase(AExtension);
  enum { Png, Jpeg, Bmp } kind;
  if (ext == ".png" || ext == "png")
    kind = Png;
  else if (ext == ".jpg" || ext == ".jpeg" || ext == "jpg" || ext == "jpeg")
    kind = Jpeg;
  else if (ext == ".bmp" || ext == "bmp")
    kind = Bmp;
  else
    throw EBitmapSavingFailed(Format("Cannot save images of type \"%s\"", {AExtension}));
  if (AWidth < 1 || AHeight < 1) throw EBitmapSavingFailed("Cannot save an empty bitmap");
  const size_t count = static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight);
  const int channels = kind == Jpeg ? 3 : 4;
  TBytes rgb(count * static_cast<size_t>(channels));
  for (size_t i = 0; i < count; ++i) {
    rgb[i * channels + 0] = APixels[i * 4 + 2];
    rgb[i * channels + 1] = APixels[i * 4 + 1];
    rgb[i * channels + 2] = APixels[i * 4 + 0];
    if (channels == 4) rgb[i * channels + 3] = APixels[i * 4 + 3];
  }
  TBytes output;
  int ok = 0;
  switch (kind) {
    case Png:
      ok = stbi_write_png_to_func(AppendBytes, &output, AWidth, AHeight, channels, rgb.data(), AWidth * channels);
      break;
    case Jpeg:
      ok = stbi_write_jpg_to_func(AppendBytes, &output, AWidth, AHeight, channels, rgb.data(),
                                  std::clamp(AQuality, 1, 100));
      break;
    case Bmp:
      ok = stbi_write_bmp_to_func(AppendBytes, &output, AWidth, AHeight, channels, rgb.data());
      break;
  }
  if (!ok) throw EBitmapSavingFailed(Format("The image cannot be encoded as \"%s\"", {AExtension}));
  AOutput.insert(AOutput.end(), output.begin(), output.end());
}

void ResizePixels(const Byte* ASource, Integer AWidth, Integer AHeight, Byte* ADest, Integer ANewWidth,
                  Integer ANewHeight) {
  if (!stbir_resize_uint8_generic(ASource, AWidth, AHeight, 0, ADest, ANewWidth, ANewHeight, 0, 4, 3, 0,
                                  STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr))
    throw EBitmapSizeTooBig("The bitmap cannot be resized");
}

}  // namespace Korvane::Platform::Detail

// The names stand for the libraries again in what follows (unity builds).
// clang-format off
#undef png_create_info_struct
#undef png_create_read_struct
#undef png_destroy_read_struct
#undef png_error
#undef png_get_IHDR
#undef png_get_error_ptr
#undef png_get_io_ptr
#undef png_get_rowbytes
#undef png_longjmp
#undef png_read_image
#undef png_read_info
#undef png_read_update_info
#undef png_set_add_alpha
#undef png_set_bgr
#undef png_set_expand
#undef png_set_gray_to_rgb
#undef png_set_interlace_handling
#undef png_set_keep_unknown_chunks
#undef png_set_longjmp_fn
#undef png_set_read_fn
#undef png_set_strip_16
#undef png_set_user_limits
#undef jpeg_CreateDecompress
#undef jpeg_calc_output_dimensions
#undef jpeg_destroy_decompress
#undef jpeg_finish_decompress
#undef jpeg_read_header
#undef jpeg_read_scanlines
#undef jpeg_resync_to_restart
#undef jpeg_start_decompress
#undef jpeg_std_error
#undef DGifCloseFile
#undef DGifGetExtension
#undef DGifGetExtensionNext
#undef DGifGetImageDesc
#undef DGifGetLine
#undef DGifGetRecordType
#undef DGifOpen
#undef GifErrorString
#undef TIFFClientOpenExt
#undef TIFFClose
#undef TIFFGetField
#undef TIFFGetFieldDefaulted
#undef TIFFOpenOptionsAlloc
#undef TIFFOpenOptionsFree
#undef TIFFOpenOptionsSetErrorHandlerExtR
#undef TIFFOpenOptionsSetMaxSingleMemAlloc
#undef TIFFOpenOptionsSetWarningHandlerExtR
#undef TIFFRGBAImageOK
#undef TIFFReadRGBAImageOriented
#undef TIFFScanlineSize64
// clang-format on

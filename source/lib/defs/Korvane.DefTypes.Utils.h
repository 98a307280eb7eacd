// Text forms of definition values and small helpers shared by the definition
// classes, the scene objects and the model readers.
//
// Geometric values inside definition JSON are text, not JSON numbers: a
// point, vector, quaternion, colour or matrix is one string of numbers, and
// number arrays are one long string. Every number is written and read with
// the module's "en-US" settings (DefTypesFormatSettings), whatever the
// process settings say: "0.0000000" for coordinates, vectors, quaternions,
// 2D points, matrix entries and float arrays, "0.0000" for colours, plain
// decimal for integers and bytes.
//
// Reading never fails. The fixed-size readers (point, vector, quaternion,
// 2D point) split at commas when the text holds one, otherwise at blanks;
// the array readers split at blanks only; every token is trimmed of
// characters up to U+0020, empty tokens are skipped, and a token that is no
// number reads as 0. Missing components stay 0, surplus ones are ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/KorvaneBase.h"
#include "platform/graphics/Colors.h"
#include "platform/objects/Component.h"
#include "platform/rtl/Format.h"
#include "platform/graphics/MeshData.h"
#include "platform/rtl/Strings.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

// How a texture is flipped when it is loaded; the texture definition stores
// the set.
enum class TTextureFlipping { Vertical, Horizontal };
using TTextureFlippings = TSet<TTextureFlipping>;

// The module's number settings ("en-US": decimal point, no grouping in
// anything written here), made once on first use and never changed.
const TFormatSettings& DefTypesFormatSettings();

// --- fixed-size values ------------------------------------------------------

std::string Point3DToStr(const TPoint3D& AValue, char ASeparator = ' ');
TPoint3D StrToPoint3D(std::string_view AText);

std::string Vector3DToStr(const TVector3D& AValue, char ASeparator = ' ');
TVector3D StrToVector3D(std::string_view AText);

// Imaginary part x y z, then the real part w.
std::string Quaternion3DToStr(const TQuaternion3D& AValue, char ASeparator = ' ');
TQuaternion3D StrToQuaternion3D(std::string_view AText);

// r g b with four decimals, then a when AIncludeAlpha. Colours are read back
// with StrToVector3D (r g b a).
std::string ColorFToStr(const TAlphaColorF& AValue, bool AIncludeAlpha = true, char ASeparator = ' ');

std::string PointFToStr(const TPointF& AValue, char ASeparator = ' ');
TPointF StrToPointF(std::string_view AText);

// Sixteen entries row by row. With ABuilder the text is appended to it and
// the builder's whole text is returned.
std::string Matrix3DToStr(const TMatrix3D& AValue, char ASeparator = ' ', TStringBuilder* ABuilder = nullptr);
// Entries row by row from a float array; an empty or blank text gives the
// identity, fewer than 16 numbers leave the rest of the identity, more are
// ignored.
TMatrix3D StrToMatrix3D(std::string_view AText);

// --- arrays -------------------------------------------------------------------

std::string FloatArrayToStr(std::span<const Single> AValues, char ASeparator = ' ');
std::vector<Single> StrToFloatArray(std::string_view AText);

std::string IntArrayToStr(std::span<const Integer> AValues, char ASeparator = ' ');
// Decimal or hexadecimal tokens ("$", "0x" ...); unreadable tokens give 0.
std::vector<Integer> StrToIntArray(std::string_view AText);

// Every point as Point3DToStr, joined by the separator: 3n numbers.
std::string Point3DArrayToStr(std::span<const TPoint3D> AValues, char ASeparator = ' ');
// Length div 3 points from consecutive triples; a remainder is ignored.
std::vector<TPoint3D> StrToPoint3DArray(std::string_view AText);

// Length div 16 matrices, each run of 16 numbers taken column by column
// (the transpose of StrToMatrix3D's order); a remainder is ignored.
std::vector<TMatrix3D> StrToMatrix3DArray(std::string_view AText);

// Every byte in decimal followed by the separator, the last one too.
std::string ByteArrayToStr(std::span<const Byte> AValues, char ASeparator = ' ');
// Tokens read as integers, keeping the low 8 bits.
TBytes StrToByteArray(std::string_view AText);

// --- sets ---------------------------------------------------------------------

// Value names in declaration order joined by "," ("Vertical,Horizontal").
std::string TextureFlippingsToStr(TTextureFlippings AValue);
// Comma-separated names, compared ignoring ASCII case and not trimmed;
// tokens that name no value are skipped.
TTextureFlippings StrToTextureFlippings(std::string_view AText);

std::string VertexFormatsToStr(TVertexFormats AValue);
TVertexFormats StrToVertexFormats(std::string_view AText);

// --- component names -----------------------------------------------------------

// Every UTF-16 code unit outside A-Z, a-z, 0-9 and "_" becomes "_"; a name
// that then starts with a digit gets "_" in front. "" stays "".
std::string SanitizeComponentName(std::string_view AName);
// Whether AName may be given to a new component beside AObject (which may be
// nil): the process-wide unique-name hook decides when it is set; otherwise
// a global component of that name, a component of that name owned by
// AObject or, failing that, by its owners in turn, takes it.
bool IsComponentNameFree(TComponent* AObject, std::string_view AName);
// The sanitised name with "_1" appended while it is taken (Cube, Cube_1,
// Cube_1_1, ...).
std::string GetUniqueComponentName(TComponent* AObject, std::string_view AName);

// --- file references written on other systems ---------------------------------

// A file reference from a model file as a local path: "\" and "/" both
// separate components (joined with "/"), and a drive letter ("D:") roots
// nothing here, so "D:\m\a.jpg" becomes the relative "D:/m/a.jpg".
std::string ToLocalFilePath(std::string_view APath);
// True when APath names an existing file, or when one does whose path
// components match APath's ignoring case (files written on case-insensitive
// systems); APath then becomes that file's path.
bool FindFileIgnoringCase(std::string& APath);
// Whether APath begins with "/".
inline bool IsPathRooted(std::string_view APath) { return !APath.empty() && APath[0] == '/'; }

// --- small helpers -------------------------------------------------------------

// Two bytes per UTF-16 code unit: the size estimate of a string.
Int64 StringByteSize(std::string_view AText);

// The last element; 0 for an empty array.
Single ArrayLastValue(std::span<const Single> AValues);
// Every element times the reciprocal of the last (the reciprocal rounded to
// single precision first, each product too); empty for an empty array.
std::vector<Single> DivideByLastValue(std::span<const Single> AValues);

// Copies a mesh definition's buffers into platform mesh data: the mesh
// data's vertex buffer takes over format, size and a copy of AVertices'
// vertices (when given), its index buffer a copy of AIndices (when given and
// not empty). Nothing for nil AData. Failures are raised again as Exception
// "DirtyHackApplyMeshDataBuffers() : <message>"; a failure while the vertex
// buffer is copied carries "failed to copy vertex data to buffer: " before
// its message.
void DirtyHackApplyMeshDataBuffers(TMeshData* AData, const TVertexBuffer* AVertices,
                                   const TIndexBuffer* AIndices);

}  // namespace Korvane

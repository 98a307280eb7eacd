// Deflate data written bit by bit for tests, among it data whose block
// codes zlib refuses while a reader that checks codes only for
// over-subscription reads it: a block whose code lengths leave code words
// unused, in each of the three sets of codes a block header holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/Types.h"

namespace DeflateBits {

using Korvane::Platform::TBytes;

// Deflate bits, least significant first; Huffman codes go most significant
// bit first.
struct TBitWriter {
  TBytes Bytes;
  int Used = 0;  // bits of the last byte taken, 0 when it is full
  void Put(uint32_t AValue, int ACount) {
    for (int i = 0; i < ACount; ++i) {
      if (Used == 0) Bytes.push_back(0);
      Bytes.back() = static_cast<uint8_t>(Bytes.back() | (AValue >> i & 1) << Used);
      Used = (Used + 1) % 8;
    }
  }
  void PutCode(uint32_t ACode, int ALength) {
    for (int i = ALength - 1; i >= 0; --i) Put(ACode >> i, 1);
  }
  void Align() { Used = 0; }
};

// The canonical Huffman codes of the code lengths ALengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& ALengths) {
  std::vector<uint32_t> count(16), next(16), codes(ALengths.size());
  for (const int l : ALengths)
    if (l > 0) ++count[static_cast<size_t>(l)];
  uint32_t code = 0;
  for (size_t bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
  for (size_t i = 0; i < ALengths.size(); ++i)
    if (ALengths[i] > 0) codes[i] = next[static_cast<size_t>(ALengths[i])]++;
  return codes;
}

// The set of codes whose words a block leaves unused.
enum class TUnusedWords { Literals, Distances, CodeLengths };

struct TRefusal {
  TUnusedWords Kind;
  const char* Name;
  const char* ZlibMessage;  // zlib's error for such a block
};

inline constexpr TRefusal Refusals[] = {
    {TUnusedWords::Literals, "literal/length codes with words unused", "invalid literal/lengths set"},
    {TUnusedWords::Distances, "distance codes with words unused", "invalid distances set"},
    {TUnusedWords::CodeLengths, "code length codes with words unused", "invalid code lengths set"},
};

// Deflate data whose reading gives AOutput (not empty) when a block's
// unused code words pass: AOutput's bytes before the run of its last byte
// in stored blocks, the run in a block with codes of its own that leaves
// words of AKind's set unused (the others as zlib allows them: complete, or
// one distance code of one bit). With AFinal that block ends the stream;
// otherwise an empty stored block follows it, ending on a whole byte as a
// full flush ends a piece.
inline TBytes UnusedWordsDeflate(TUnusedWords AKind, std::string_view AOutput, bool AFinal = true) {
  size_t run = 1;
  while (run < AOutput.size() && AOutput[AOutput.size() - 1 - run] == AOutput.back()) ++run;
  const std::string_view stored = AOutput.substr(0, AOutput.size() - run);
  TBitWriter w;
  for (size_t at = 0; at < stored.size(); at += 65535) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(65535, stored.size() - at));
    w.Put(0, 3);  // a stored block, not the last
    w.Align();
    w.Put(n, 16);
    w.Put(~n & 0xFFFF, 16);
    for (size_t i = at; i < at + n; ++i) w.Put(static_cast<uint8_t>(stored[i]), 8);
  }
  // The literal, the end of the block and (unused) one length code.
  const auto literal = static_cast<uint8_t>(AOutput.back());
  std::vector<int> literals(258, 0);
  std::vector<int> distances = {1};
  std::vector<int> codeLengths(19, 0);  // by the length they code
  codeLengths[0] = 1;
  codeLengths[1] = 2;
  codeLengths[2] = 2;
  literals[literal] = 1;
  literals[256] = 2;
  literals[257] = 2;
  switch (AKind) {
    case TUnusedWords::Literals:
      literals[257] = 0;  // "0", "10": "11" unused
      break;
    case TUnusedWords::Distances:
      distances = {1, 2};  // "0", "10": "11" unused
      break;
    case TUnusedWords::CodeLengths:
      codeLengths[2] = 3;  // "0", "10", "110": "111" unused
      break;
  }
  const std::vector<uint32_t> codes = CanonicalCodes(literals);
  const std::vector<uint32_t> lengthCodes = CanonicalCodes(codeLengths);
  w.Put(AFinal ? 1 : 0, 1);
  w.Put(2, 2);  // codes of its own
  w.Put(static_cast<uint32_t>(literals.size() - 257), 5);
  w.Put(static_cast<uint32_t>(distances.size() - 1), 5);
  w.Put(15, 4);  // 19 code length codes
  for (const int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15})
    w.Put(static_cast<uint32_t>(codeLengths[static_cast<size_t>(symbol)]), 3);
  for (const std::vector<int>* set : {&literals, &distances})
    for (const int l : *set)
      w.PutCode(lengthCodes[static_cast<size_t>(l)], codeLengths[static_cast<size_t>(l)]);
  for (size_t i = 0; i < run; ++i) w.PutCode(codes[literal], literals[literal]);
  w.PutCode(codes[256], literals[256]);
  if (!AFinal) {
    w.Put(0, 3);
    w.Align();
    w.Put(0, 16);
    w.Put(0xFFFF, 16);
  }
  return w.Bytes;
}

// Adler-32 of AData, as the zlib format stores it.
inline uint32_t Adler32(std::string_view AData) {
  uint32_t a = 1, b = 0;
  for (const char c : AData) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A zlib stream of the deflate data ARaw, its checksum that of AOutput
// (what a reading that lets the data pass gives).
inline TBytes ZlibStream(const TBytes& ARaw, std::string_view AOutput) {
  TBytes out = {0x78, 0x9C};
  out.insert(out.end(), ARaw.begin(), ARaw.end());
  const uint32_t sum = Adler32(AOutput);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(sum >> shift));
  return out;
}

}  // namespace DeflateBits

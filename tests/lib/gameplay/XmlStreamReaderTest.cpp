/*
 * Tests the character reader below the parser, which decodes a byte stream into UTF-16 units and
 * keeps a position that can be moved back and forth. The cases cover reading and reverting, line
 * ends, the choice of encoding by mark or argument, missing arguments, and characters cut apart by
 * small blocks.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/gameplay/Korvane.Xml.Parser.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

using TReaderPtr = TObjectPtr<TQv_StreamReader>;

TEST(XmlStreamReaderTest, CharactersPositionsAndSteppingBack) {
  TStringStream stream("ab\xC3\xA9\xF0\x9F\x90\x9F" "c");
  TReaderPtr r(TQv_StreamReader::Create(&stream));
  EXPECT_EQ(-1, r->Current());  // nothing buffered yet
  EXPECT_EQ('a', r->Read());
  EXPECT_EQ('b', r->Current());
  EXPECT_EQ(0xE9, r->Peek());
  EXPECT_EQ(1, r->position());
  TCharArray block;
  // Four units from position 1: b, the accented letter, and the two surrogates of the last
  // character. The position therefore moves to 5.
  EXPECT_EQ(4, r->ReadBlock(block, 4));
  EXPECT_EQ((TCharArray{u'b', 0xE9, 0xD83D, 0xDC1F}), block);
  EXPECT_EQ(5, r->position());
  // Back from 5 to 2, the index of the accented letter.
  r->revert(3);
  EXPECT_EQ(0xE9, r->Read());
  EXPECT_EQ("\xF0\x9F\x90\x9F" "c", r->ReadToEnd());
  EXPECT_TRUE(r->eod());
  EXPECT_EQ(-1, r->Read());  // moves on anyway
  EXPECT_EQ(7, r->position());
  try {
    // The position is 7, so going back 8 would land before the start.
    r->revert(8);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ("invalid internal index revert", e.Message());
  }
  // A negative step also moves back, here from 7 to exactly 0.
  r->forward(-7);
  EXPECT_EQ('a', r->Current());
}

TEST(XmlStreamReaderTest, LinesAndDiscarding) {
  TStringStream stream("one\r\ntwo\rthree\nfour");
  TReaderPtr r(TQv_StreamReader::Create(&stream, true));
  EXPECT_EQ("one", r->ReadLine());
  EXPECT_EQ("two", r->ReadLine());
  EXPECT_EQ("three", r->ReadLine());
  EXPECT_EQ("four", r->ReadLine());
  EXPECT_EQ(-1, r->Read());
  // Byte 4 is the line feed of the first "\r\n". The reader still holds what it read earlier, so
  // moving the stream takes effect only once that is discarded.
  stream.SetPosition(4);
  r->DiscardBufferedData();
  EXPECT_EQ(0, r->position());
  EXPECT_EQ("\ntwo", r->ReadToEnd().substr(0, 4));
}

TEST(XmlStreamReaderTest, EncodingsAndMarks) {
  // Without detection the encoding's own mark is skipped.
  TBytesStream le(TBytes{0xFF, 0xFE, 'h', 0, 'i', 0});
  TReaderPtr r(TQv_StreamReader::Create(&le, TEncoding::Unicode(), false, 16));
  EXPECT_EQ("hi", r->ReadToEnd());
  EXPECT_EQ(TEncoding::Unicode(), r->CurrentEncoding());
  // With detection the mark chooses.
  TBytesStream be(TBytes{0xFE, 0xFF, 0, 'h', 0, 'i'});
  TReaderPtr d(TQv_StreamReader::Create(&be, TEncoding::UTF8(), true, 16));
  EXPECT_EQ("hi", d->ReadToEnd());
  EXPECT_EQ(TEncoding::BigEndianUnicode(), d->CurrentEncoding());
  // An empty stream is at its end at once.
  TBytesStream empty;
  TReaderPtr e(TQv_StreamReader::Create(&empty));
  EXPECT_EQ(-1, e->Read());
  EXPECT_TRUE(e->EndOfStream());
}

TEST(XmlStreamReaderTest, MissingArguments) {
  TStringStream stream("x");
  try {
    // The cast picks the stream overload, since a bare nullptr could fit several.
    TQv_StreamReader::Create(static_cast<TStream*>(nullptr));
    FAIL() << "no error";
  } catch (const EArgumentNilException& e) {
    EXPECT_EQ("Stream", e.Message());
  }
  try {
    TQv_StreamReader::Create(&stream, static_cast<TEncoding*>(nullptr), true, 4096);
    FAIL() << "no error";
  } catch (const EArgumentNilException& e) {
    EXPECT_EQ("Encoding", e.Message());
  }
  EXPECT_THROW(TQv_StreamReader::Create(std::string("/nonexistent/file.xml")), EFOpenError);
}

TEST(XmlStreamReaderTest, SmallBlocksDecodeLikeOneBlock) {
  // 128-byte blocks (the smallest) cut many characters apart.
  std::string text;
  // One round is 1 + 2 + 3 + 4 = 10 bytes, so block ends fall at changing places: byte 128 cuts
  // the four-byte character, byte 384 the three-byte one and byte 512 the two-byte one.
  for (int i = 0; i < 200; ++i) text += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\x9F";
  TStringStream stream(text);
  TReaderPtr r(TQv_StreamReader::Create(&stream, TEncoding::UTF8(), true, 1));
  EXPECT_EQ(text, r->ReadToEnd());
}

}  // namespace

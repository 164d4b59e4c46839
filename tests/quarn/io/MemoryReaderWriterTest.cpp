/*
 * Tests the in-memory reader and writer from the factories. The reader serves a private copy of
 * its bytes through piecewise reads and readAll; the writer appends every write, keeps its bytes
 * after close and rejects writes once closed.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/WriterFactory.h"

namespace quarn::io {
namespace {

base::SecureBytes bytesOf(std::string_view text) {
  return base::SecureBytes(text.begin(), text.end());
}

TEST(MemoryReaderTest, ReadsInPiecesThenReadAllReturnsTheRest) {
  const auto reader = ReaderFactory::createMemoryReader(bytesOf("abcdefgh"));
  unsigned char piece[3] = {};
  ASSERT_EQ(reader->read(piece, sizeof piece), 3u);
  EXPECT_EQ(std::string(piece, piece + 3), "abc");
  EXPECT_EQ(reader->readAll(), bytesOf("defgh"));
  // Once exhausted, read returns 0 and readAll returns empty, neither throwing.
  EXPECT_EQ(reader->read(piece, sizeof piece), 0u);
  EXPECT_TRUE(reader->readAll().empty());
}

TEST(MemoryReaderTest, ShortReadAtTheEnd) {
  const auto reader = ReaderFactory::createMemoryReader(bytesOf("abcd"));
  unsigned char piece[3] = {};
  EXPECT_EQ(reader->read(piece, sizeof piece), 3u);
  // Four bytes in 3-byte reads: 3, then the last 1, then 0; the short read fills only piece[0].
  EXPECT_EQ(reader->read(piece, sizeof piece), 1u);
  EXPECT_EQ(piece[0], 'd');
  EXPECT_EQ(reader->read(piece, sizeof piece), 0u);
}

TEST(MemoryReaderTest, KeepsItsOwnCopy) {
  base::SecureBytes source = bytesOf("original");
  const auto reader = ReaderFactory::createMemoryReader(source);
  // The source is overwritten after the reader was made, yet the reader returns the original, so
  // it holds its own copy.
  source.assign(source.size(), 'x');
  EXPECT_EQ(reader->readAll(), bytesOf("original"));
}

TEST(MemoryWriterTest, CollectsWritesAndKeepsThemAfterClose) {
  const auto writer = WriterFactory::createMemoryWriter();
  const base::SecureBytes first = bytesOf("head");
  // The explicit length keeps the leading NUL, which would otherwise end the literal.
  const base::SecureBytes second = bytesOf(std::string_view("\0tail", 5));
  writer->write(first.data(), first.size());
  // A zero-length write with a null pointer is accepted and appends nothing.
  writer->write(nullptr, 0);
  writer->write(second.data(), second.size());
  EXPECT_EQ(writer->getBytes(), bytesOf(std::string_view("head\0tail", 9)));
  writer->close();
  writer->close();
  // Closing twice neither throws nor clears the collected bytes.
  EXPECT_EQ(writer->getBytes(), bytesOf(std::string_view("head\0tail", 9)));
}

TEST(MemoryWriterTest, WriteAfterCloseIsIllegalState) {
  const auto writer = WriterFactory::createMemoryWriter();
  writer->close();
  const unsigned char byte = 1;
  EXPECT_THROW(writer->write(&byte, 1), exception::IllegalStateException);
  // The rejected write appended nothing.
  EXPECT_TRUE(writer->getBytes().empty());
}

}  // namespace
}  // namespace quarn::io

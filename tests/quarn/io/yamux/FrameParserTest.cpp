// The yamux frame parser on its own: frames come out whole however the bytes are split, and
// headers no peer may send come out as errors that stay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/io/yamux/YamuxTestSupport.h"
#include "quarn/io/yamux/FrameParser.h"

namespace quarn::io::test {
namespace {

// Writes what it is given as text, one event a line.
class Recorder final : public yamux::FrameSink {
 public:
  bool onFrame(const yamux::Header& header) override {
    events += "frame " + std::to_string(header.type) + " " + std::to_string(header.flags) + " " +
              std::to_string(header.streamId) + " " + std::to_string(header.length) + "\n";
    return ++frames != stopAfterFrames;
  }
  void onPayload(const unsigned char* data, std::size_t size) override {
    payload.append(reinterpret_cast<const char*>(data), size);
  }
  bool onPayloadEnd() override {
    events += "payload " + payload + "\n";
    payload.clear();
    return true;
  }
  std::string events;
  std::string payload;
  int frames = 0;
  int stopAfterFrames = -1;
};

std::vector<unsigned char> concat(const std::vector<std::vector<unsigned char>>& parts) {
  std::vector<unsigned char> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(YamuxFrameParserTest, FramesComeOutWholeHoweverTheBytesAreSplit) {
  const auto wire =
      concat({encode(data(1, kSyn, {'h', 'i'})), encode(Frame{0, kPing, kSyn, 0, 7, {}}),
              encode(data(3, kFin, {})), encode(Frame{0, kWindowUpdate, 0, 1, 9, {}}),
              encode(data(1, 0, {'y', 'a', 'm', 'u', 'x'}))});
  const std::string expected =
      "frame 0 1 1 2\npayload hi\nframe 2 1 0 7\nframe 0 4 3 0\npayload \nframe 1 0 1 9\n"
      "frame 0 0 1 5\npayload yamux\n";
  // Every piece size from one byte to the whole.
  for (std::size_t piece = 1; piece <= wire.size(); ++piece) {
    SCOPED_TRACE(piece);
    yamux::FrameParser parser;
    Recorder recorder;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      const std::size_t size = std::min(piece, wire.size() - at);
      const auto result = parser.parse(wire.data() + at, size, recorder);
      ASSERT_EQ(result.error, yamux::ParseError::kNone);
      ASSERT_EQ(result.consumed, size);
    }
    EXPECT_EQ(recorder.events, expected);
    EXPECT_FALSE(parser.isMidFrame());
  }
}

TEST(YamuxFrameParserTest, HeadersNoPeerMaySendAreErrorsThatStay) {
  struct Case {
    const char* name;
    Frame frame;
    yamux::ParseError error;
  };
  const std::vector<Case> cases = {
      {"version 1", Frame{1, kPing, kSyn, 0, 1, {}}, yamux::ParseError::kUnsupportedVersion},
      {"type 4", Frame{0, 4, 0, 1, 0, {}}, yamux::ParseError::kUnknownType},
      {"type 255", Frame{0, 255, 0, 1, 0, {}}, yamux::ParseError::kUnknownType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yamux::FrameParser parser;
    Recorder recorder;
    const auto wire = concat({encode(Frame{0, kPing, kSyn, 0, 1, {}}), encode(c.frame),
                              encode(Frame{0, kPing, kSyn, 0, 2, {}})});
    auto result = parser.parse(wire.data(), wire.size(), recorder);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.consumed, 24u);  // the good frame and the bad header, nothing after
    EXPECT_EQ(recorder.events, "frame 2 1 0 1\n");
    result = parser.parse(wire.data() + 24, 12, recorder);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.consumed, 0u);
  }
}

TEST(YamuxFrameParserTest, TheSinkStopsTheParsing) {
  const auto wire = concat({encode(Frame{0, kPing, kSyn, 0, 1, {}}),
                            encode(Frame{0, kGoAway, 0, 0, 0, {}}), encode(data(1, kSyn, {'x'}))});
  yamux::FrameParser parser;
  Recorder recorder;
  recorder.stopAfterFrames = 2;
  const auto result = parser.parse(wire.data(), wire.size(), recorder);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.consumed, 24u);
  EXPECT_EQ(recorder.events, "frame 2 1 0 1\nframe 3 0 0 0\n");
}

}  // namespace
}  // namespace quarn::io::test

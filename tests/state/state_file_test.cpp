// The binary state file: its exact bytes, and a reader that accepts nothing
// but a whole file of ours.
#include <gtest/gtest.h>

#include "supervisor/state_file.h"

namespace norv {
namespace {

// Each int becomes one char, so values from 128 to 255 end up as single raw bytes, the way the
// encoder writes them.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(StateFileTest, EncodesTheLayoutByteForByte) {
  // Every encoding starts with these six bytes. The reader test below corrupts bytes 0 to 3 and
  // byte 5 separately.
  const std::string header = Bytes({0xA6, 0xE3, 0x31, 0x51, 0x00, 0x0E});
  // The 200-byte name shows the length varint: 200 = 72 + 1·128, so the low seven bits with the
  // high bit set give 0xC8, and the rest gives 0x01.
  struct TCase {
    const char* Label;
    TSupervisorState State;
    std::string Bytes;
  } cases[] = {
      {"no entry: seven bytes", {}, header + Bytes({0x00})},
      {"one entry",
       {{{"ab", ssRunning, "PID=12"}}},
       header + Bytes({0x01, 0, 0, 0, 0, 0x02, 'a', 'b', 0x04, 0x06}) + "PID=12"},
      {"two entries, empty info",
       {{{"a", ssStopped, ""}, {"b", ssErrorRetrievingState, "x"}}},
       header + Bytes({0x02, 0, 0, 0, 0, 0x01, 'a', 0x01, 0x00, 0x01, 'b', 0x09, 0x01, 'x'})},
      {"a name of 200 bytes takes a two-byte length",
       {{{std::string(200, 'n'), ssPaused, ""}}},
       header + Bytes({0x01, 0, 0, 0, 0, 0xC8, 0x01}) + std::string(200, 'n') + Bytes({0x07, 0x00})},
  };
  // Each case is checked both ways: the encoder must produce exactly these bytes, and decoding
  // them must return every name, state and info.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(EncodeSupervisorState(c.State), c.Bytes);
    TSupervisorState decoded;
    ASSERT_TRUE(DecodeSupervisorState(c.Bytes, decoded));
    // This is an ASSERT, so a wrong count stops the test before the loop indexes past the shorter
    // vector.
    ASSERT_EQ(decoded.Service.size(), c.State.Service.size());
    for (std::size_t i = 0; i < decoded.Service.size(); ++i) {
      EXPECT_EQ(decoded.Service[i].Name, c.State.Service[i].Name);
      EXPECT_EQ(decoded.Service[i].State, c.State.Service[i].State);
      EXPECT_EQ(decoded.Service[i].Info, c.State.Service[i].Info);
    }
  }
}

TEST(StateFileTest, ReaderAcceptsOnlyAWholeFileOfOurs) {
  // The file holds two entries, so the cuts below fall inside the header, the count, a name, a
  // state and an info.
  const std::string good = EncodeSupervisorState({{{"web", ssRunning, "PID=1"}, {"db", ssStopped, "x"}}});
  TSupervisorState state;
  // Every cut of a good file fails, and so does anything after its end.
  for (std::size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(DecodeSupervisorState(good.substr(0, size), state)) << "cut at " << size;
  // The count case sets 32 one bits (four 0xFF bytes and then 0x0F carry 7+7+7+7+4 bits), far more
  // entries than the bytes that follow could hold. The varint case has five continuation bytes,
  // which is more than 32 bits.
  struct TCase {
    const char* Label;
    std::string Bytes;
  } bad[] = {
      {"padded", good + '\0'},
      {"empty file padded", EncodeSupervisorState({}) + "x"},
      {"foreign magic", "PK\x03\x04" + good.substr(4)},
      {"wrong kind byte", good.substr(0, 5) + "\x0D" + good.substr(6)},
      {"no zero bytes before the entries", good.substr(0, 7) + good.substr(11)},
      {"state beyond the known ones", EncodeSupervisorState({{{"a", static_cast<TServiceState>(10), ""}}})},
      {"a count no file could hold", good.substr(0, 6) + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0})},
      {"a varint longer than 32 bits", good.substr(0, 6) + Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"text", "just some text that is long enough"},
  };
  // A rejection must also leave the output empty, never half filled.
  for (const TCase& c : bad) {
    EXPECT_FALSE(DecodeSupervisorState(c.Bytes, state)) << c.Label;
    EXPECT_TRUE(state.Service.empty()) << c.Label;
  }
  // The same output variable still decodes the good file afterwards.
  ASSERT_TRUE(DecodeSupervisorState(good, state));
  EXPECT_EQ(state.Service.size(), 2u);
}

}  // namespace
}  // namespace norv

#include "engine/aac_au_headers.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

AuHeaderLayout Hbr() {
  AuHeaderLayout layout;
  layout.sizeLength = 13;
  layout.indexLength = 3;
  layout.indexDeltaLength = 3;
  return layout;
}

TEST(AacAuHeadersTest, Payloads) {
  AuHeaderLayout withDeltas = Hbr();
  withDeltas.ctsDeltaLength = 4;
  withDeltas.dtsDeltaLength = 4;
  withDeltas.randomAccessIndication = true;
  withDeltas.streamStateIndication = 2;
  AuHeaderLayout withAux = Hbr();
  withAux.auxiliaryDataSizeLength = 8;

  struct Case {
    const char* name;
    AuHeaderLayout layout;
    std::vector<uint8_t> payload;
    bool ok;
    std::vector<uint32_t> sizes;
    size_t offset;
  } cases[] = {
      {"one AAC-hbr header: size 5, index 0", Hbr(), {0x00, 0x10, 0x00, 0x28, 1, 2, 3, 4, 5}, true, {5}, 4},
      {"three headers", Hbr(), {0x00, 0x30, 0x00, 0x50, 0x00, 0x60, 0x00, 0x70}, true, {10, 12, 14}, 8},
      // 13+3 bits, then the CTS flag clear, the DTS flag set with 4 bits,
      // the random-access bit and 2 stream-state bits: 16+1+5+1+2 = 25 bits.
      {"CTS/DTS flags, RAP and stream state", withDeltas,
       {0x00, 0x19, 0x00, 0x38, 0x5C, 0x00, 9}, true, {7}, 6},
      {"auxiliary section skipped", withAux, {0x00, 0x10, 0x00, 0x18, 0x08, 0xAA, 1, 2, 3}, true, {3}, 6},
      {"no headers at all", Hbr(), {0x00, 0x00, 1, 2}, true, {}, 2},
      {"header cut by the AU-headers-length", Hbr(), {0x00, 0x0C, 0x00, 0x50}, true, {}, 4},
      {"second header runs past the length", Hbr(), {0x00, 0x18, 0x00, 0x50, 0x00, 0x00}, true, {10}, 5},
      {"one byte", Hbr(), {0x00}, false, {}, 0},
      {"header section longer than the payload", Hbr(), {0x00, 0x30, 0x00, 0x50}, false, {}, 0},
      {"auxiliary section longer than the payload", withAux, {0x00, 0x10, 0x00, 0x18, 0xFF, 1}, false, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> sizes = {99};
    size_t offset = 0;
    EXPECT_EQ(ParseAuHeaders(c.payload.data(), c.payload.size(), c.layout, sizes, offset), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
}

TEST(AacAuHeadersTest, EmptyLayoutEnds) {
  const uint8_t payload[] = {0x00, 0x08, 0x00};
  std::vector<uint32_t> sizes;
  size_t offset = 0;
  EXPECT_TRUE(ParseAuHeaders(payload, sizeof payload, AuHeaderLayout(), sizes, offset));
  EXPECT_TRUE(sizes.empty());
}

}  // namespace
}  // namespace rtsp

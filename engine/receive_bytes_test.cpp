#include "engine/receive_bytes.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

// Growing within the capacity writes nothing: bytes left there by an earlier
// read are still there, where a plain vector would have cleared them.
TEST(ReceiveBytes, ResizeDoesNotClear) {
  ReceiveBytes bytes;
  bytes.resize(65536);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA5);
  bytes.resize(1);
  bytes.resize(65536);
  ASSERT_GE(bytes.capacity(), 65536u);
  size_t kept = 0;
  for (size_t i = 1; i < bytes.size(); ++i) kept += bytes[i] == 0xA5 ? 1 : 0;
  EXPECT_EQ(kept, 65535u);

  // Explicit values and copies still work as for any vector.
  ReceiveBytes filled(3, 7);
  EXPECT_EQ(filled, (ReceiveBytes{7, 7, 7}));
  filled.insert(filled.end(), {1, 2});
  EXPECT_EQ(filled.size(), 5u);
  EXPECT_EQ(filled.back(), 2);
}

}  // namespace
}  // namespace rtsp

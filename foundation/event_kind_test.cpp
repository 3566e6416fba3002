#include "foundation/event_kind.h"

#include <gtest/gtest.h>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

TEST(EventKind, KeysAndNamesByKind) {
  const struct { int kind; const char* key; unsigned nameId; } cases[] = {
      {0, "people", 61035},    {1, "linecross", 61036}, {2, "motion", 61037},
      {3, "intrusion", 61038}, {4, "tamper", 61039},    {5, "other", 61040},
      {7, "other", 61040},     {-1, "other", 61040},  // any other number is "other"
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(EventKindKey(c.kind), c.key) << c.kind;
    EXPECT_EQ(EventKindName(c.kind), LoadStringUtf8(c.nameId)) << c.kind;
  }
  EXPECT_STREQ(EventKindKey(EventKind::Tampering), "tamper");
  EXPECT_EQ(kAllEventKindsMask, 63u);
}

}  // namespace
}  // namespace rtsp

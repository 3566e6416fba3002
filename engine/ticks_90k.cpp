#include "engine/ticks_90k.h"

namespace rtsp {

namespace {

int64_t FloorDivide(__int128 a, int64_t b) {
  const __int128 q = a >= 0 ? a / b : -((-a + b - 1) / b);
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(q);
}

}  // namespace

int64_t UsToTicks(int64_t us) { return FloorDivide(static_cast<__int128>(us) * 9, 100); }
int64_t TicksToUs(int64_t ticks) { return FloorDivide(static_cast<__int128>(ticks) * 100, 9); }

}  // namespace rtsp

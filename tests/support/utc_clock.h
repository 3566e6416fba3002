// Tests that compare local-time texts (file names, patterns) run with local
// time set to UTC, so the expected texts hold on any machine.
#pragma once

#include <cstdint>

namespace testutil {

void UseUtcLocalTime();
// Microseconds since 1970 of a UTC civil time.
int64_t UtcUs(int year, int month, int day, int hour, int minute, int second, int64_t us = 0);

}  // namespace testutil

// The seeds a property test draws its cases from: TOLLVANE_PROPERTY_SEEDS
// of them from seed 1 or TOLLVANE_PROPERTY_FIRST (the test's own sample when
// unset or unreadable: a few seconds of `make test`), or the one TOLLVANE_PROPERTY_SEED names, alone, to
// replay a failure. TOLLVANE_PROPERTY_FULL=1 asks a test for its full cases
// (day-long cameras and the like) where its sample draws shorter ones.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testutil {

struct PropertySeeds {
  uint64_t first = 1;
  uint64_t count = 200;
  bool replay = false;  // one seed named
  bool full = false;    // the full cases asked for
};

inline PropertySeeds ReadPropertySeeds(uint64_t sample = 200) {
  PropertySeeds seeds;
  seeds.count = sample;
  if (const char* full = std::getenv("TOLLVANE_PROPERTY_FULL")) {
    seeds.full = std::strcmp(full, "1") == 0;
  }
  if (const char* one = std::getenv("TOLLVANE_PROPERTY_SEED")) {
    seeds.first = std::strtoull(one, nullptr, 10);
    seeds.count = 1;
    seeds.replay = true;
  } else if (const char* many = std::getenv("TOLLVANE_PROPERTY_SEEDS")) {
    const uint64_t n = std::strtoull(many, nullptr, 10);
    if (n > 0) seeds.count = n;
    if (const char* from = std::getenv("TOLLVANE_PROPERTY_FIRST")) {
      const uint64_t f = std::strtoull(from, nullptr, 10);
      if (f > 0) seeds.first = f;
    }
  }
  return seeds;
}

}  // namespace testutil

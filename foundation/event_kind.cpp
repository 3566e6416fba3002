#include "foundation/event_kind.h"

#include "foundation/message_texts.h"

namespace rtsp {

namespace {

struct KindEntry {
  const char* key;
  unsigned nameId;
};

constexpr KindEntry kKinds[kEventKindCount] = {
    {"people", 61035},  {"linecross", 61036}, {"motion", 61037},
    {"intrusion", 61038}, {"tamper", 61039},  {"other", 61040},
};

const KindEntry& EntryFor(int kind) {
  if (kind < 0 || kind >= kEventKindCount) kind = static_cast<int>(EventKind::Other);
  return kKinds[kind];
}

}  // namespace

const char* EventKindKey(int kind) { return EntryFor(kind).key; }

std::string EventKindName(int kind) { return LoadStringUtf8(EntryFor(kind).nameId); }

}  // namespace rtsp

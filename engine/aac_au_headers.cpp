#include "engine/aac_au_headers.h"

#include "engine/aac_config.h"

namespace rtsp {

namespace {

// Reads one AU header; false when it does not fit in the reader.
bool ReadAuHeader(BitReader& reader, const AuHeaderLayout& layout, bool first, uint32_t& size) {
  uint32_t value = 0;
  if (!reader.Read(static_cast<int>(layout.sizeLength), size)) return false;
  if (!reader.Read(static_cast<int>(first ? layout.indexLength : layout.indexDeltaLength), value)) return false;
  for (uint32_t deltaLength : {layout.ctsDeltaLength, layout.dtsDeltaLength}) {
    if (deltaLength == 0) continue;
    uint32_t present = 0;
    if (!reader.Read(1, present)) return false;
    if (present && !reader.Read(static_cast<int>(deltaLength), value)) return false;
  }
  if (layout.randomAccessIndication && !reader.Read(1, value)) return false;
  if (!reader.Read(static_cast<int>(layout.streamStateIndication), value)) return false;
  return true;
}

}  // namespace

bool ParseAuHeaders(const uint8_t* payload, size_t size, const AuHeaderLayout& layout,
                    std::vector<uint32_t>& sizes, size_t& dataOffset) {
  sizes.clear();
  if (size < 2) return false;
  const size_t headersBits = (static_cast<size_t>(payload[0]) << 8) | payload[1];
  const size_t headersBytes = (headersBits + 7) / 8;
  size_t pos = 2 + headersBytes;
  if (size < pos) return false;
  // The reader sees the header section only, so a header cannot run into the
  // access units; the bit count is checked against AU-headers-length too.
  BitReader reader(payload + 2, headersBytes);
  const size_t padding = headersBytes * 8 - headersBits;
  while (reader.bitsLeft() > padding) {
    uint32_t auSize = 0;
    const size_t before = reader.bitsLeft();
    if (!ReadAuHeader(reader, layout, sizes.empty(), auSize) || reader.bitsLeft() < padding) break;
    if (reader.bitsLeft() == before) break;  // an empty header layout reads nothing
    sizes.push_back(auSize);
  }
  if (layout.auxiliaryDataSizeLength > 0) {
    BitReader aux(payload + pos, size - pos);
    uint32_t auxBits = 0;
    if (!aux.Read(static_cast<int>(layout.auxiliaryDataSizeLength), auxBits)) return false;
    const uint64_t auxBytes = (static_cast<uint64_t>(auxBits) + layout.auxiliaryDataSizeLength + 7) / 8;
    if (auxBytes > size - pos) return false;
    pos += static_cast<size_t>(auxBytes);
  }
  dataOffset = pos;
  return true;
}

}  // namespace rtsp

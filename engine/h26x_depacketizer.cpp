#include "engine/h26x_depacketizer.h"

#include "engine/recovery_point_sei.h"

#include <cstring>
#include <utility>

namespace rtsp {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// H.264 delimiter: type 9, primary_pic_type 7 (any slice type).
constexpr uint8_t kDelimiterH264[6] = {0, 0, 0, 1, 0x09, 0xF0};
// H.265 delimiter: type 35, temporal id 1, pic_type 2 (any slice type).
constexpr uint8_t kDelimiterH265[7] = {0, 0, 0, 1, 0x46, 0x01, 0x50};

// RFC 6184 / RFC 7798 payload types this code understands.
constexpr int kH264StapA = 24;
constexpr int kH264FuA = 28;
constexpr int kH265Ap = 48;
constexpr int kH265Fu = 49;

void Append(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  out.insert(out.end(), data, data + size);
}

int ReadBe16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

void H26xDepacketizer::Reset(int codec, AccessUnitCallback onAccessUnit) {
  codec_ = codec;
  onAccessUnit_ = std::move(onAccessUnit);
  vps_.clear();
  sps_.clear();
  pps_.clear();
  pending_.clear();
  rtpTimestamp_ = 0;
  arrivalUs_ = 0;
  ClearUnitState();
  damaged_ = false;
  inFragment_ = false;
  fragmentStart_ = 0;
}

void H26xDepacketizer::SetParameterSet(const uint8_t* nal, size_t size) {
  if (size < 2 || size > kMaxParameterSetBytes) return;
  if (codec_ == kVideoCodecH265) {
    switch ((nal[0] >> 1) & 0x3F) {
      case 32: vps_.assign(nal, nal + size); break;
      case 33: sps_.assign(nal, nal + size); break;
      case 34: pps_.assign(nal, nal + size); break;
      default: break;
    }
  } else {
    switch (nal[0] & 0x1F) {
      case 7: sps_.assign(nal, nal + size); break;
      case 8: pps_.assign(nal, nal + size); break;
      default: break;
    }
  }
}

void H26xDepacketizer::Push(const uint8_t* payload, size_t size, uint32_t rtpTimestamp,
                            bool marker, bool lossBefore, int64_t arrivalUs) {
  if (lossBefore) {
    damaged_ = true;
    AbandonFragment();
  }
  if (rtpTimestamp != rtpTimestamp_) {
    // A new timestamp ends the unit even when its marker packet was lost.
    AbandonFragment();
    if (hasSlice_) Emit();
  }
  if (pending_.empty()) arrivalUs_ = arrivalUs;
  rtpTimestamp_ = rtpTimestamp;

  if (size > 0) {
    if (codec_ == kVideoCodecH265) {
      PushH265(payload, size);
    } else {
      PushH264(payload, size);
    }
  }

  if (marker && hasSlice_) Emit();

  if (pending_.size() > kMaxUnitBytes) {
    pending_.clear();
    pending_.shrink_to_fit();
    inFragment_ = false;
    ClearUnitState();
    damaged_ = true;  // the next unit follows a dropped one
  }
}

void H26xDepacketizer::PushH264(const uint8_t* p, size_t size) {
  const int type = p[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    AddNal(p, size);
  } else if (type == kH264StapA) {
    if (size < 3) return;
    size_t offset = 1;
    while (size - offset >= 2) {
      size_t n = static_cast<size_t>(ReadBe16(p + offset));
      offset += 2;
      if (n == 0 || n > size - offset) {
        damaged_ = true;
        return;
      }
      AddNal(p + offset, n);
      offset += n;
    }
  } else if (type == kH264FuA) {
    if (size < 2) return;
    const uint8_t fu = p[1];
    if (fu & 0x80) {
      // RFC 6184 5.8: the NAL header is the indicator's F and NRI bits with
      // the FU header's type.
      const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (fu & 0x1F));
      StartFragment(&header, 1);
    } else if (!inFragment_) {
      damaged_ = true;  // a fragment without its start
      return;
    }
    Append(pending_, p + 2, size - 2);
    if (fu & 0x40) FinishFragment();
  }
  // 0 and 25 to 27, 29 to 31 (STAP-B, MTAP, FU-B, reserved) are not used by
  // cameras in non-interleaved mode and are ignored.
}

void H26xDepacketizer::PushH265(const uint8_t* p, size_t size) {
  if (size < 2) return;
  const int type = (p[0] >> 1) & 0x3F;
  if (type <= 47) {
    AddNal(p, size);
  } else if (type == kH265Ap) {
    if (size < 4) return;
    size_t offset = 2;
    while (size - offset >= 2) {
      size_t n = static_cast<size_t>(ReadBe16(p + offset));
      offset += 2;
      if (n < 2 || n > size - offset) {
        damaged_ = true;
        return;
      }
      AddNal(p + offset, n);
      offset += n;
    }
  } else if (type == kH265Fu) {
    if (size < 3) return;
    const uint8_t fu = p[2];
    if (fu & 0x80) {
      // RFC 7798 4.4.3: the NAL header is the payload header with the FU
      // header's type (F bit and layer id kept, TID byte unchanged).
      const uint8_t header[2] = {static_cast<uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)), p[1]};
      StartFragment(header, 2);
    } else if (!inFragment_) {
      damaged_ = true;
      return;
    }
    Append(pending_, p + 3, size - 3);
    if (fu & 0x40) FinishFragment();
  }
  // 50 to 63 (PACI and reserved) are ignored.
}

bool H26xDepacketizer::NoteNal(const uint8_t* nal, size_t size) {
  if (codec_ == kVideoCodecH265) {
    const int type = (nal[0] >> 1) & 0x3F;
    if (type == 35) {
      if (hasSlice_) Emit();
      return false;
    }
    const bool keep = size <= kMaxParameterSetBytes;
    if (type == 32) {
      if (keep) vps_.assign(nal, nal + size);
      hasVps_ = true;
    } else if (type == 33) {
      if (keep) sps_.assign(nal, nal + size);
      hasSps_ = true;
    } else if (type == 34) {
      if (keep) pps_.assign(nal, nal + size);
      hasPps_ = true;
    }
    if (type >= 16 && type <= 23) keyFrame_ = true;
    if (type == 39 && HasRecoveryPointSei(nal, size, true)) recoveryPoint_ = true;
    if (type <= 31) hasSlice_ = true;
  } else {
    const int type = nal[0] & 0x1F;
    if (type == 9) {
      if (hasSlice_) Emit();
      return false;
    }
    const bool keep = size <= kMaxParameterSetBytes;
    if (type == 7) {
      if (keep) sps_.assign(nal, nal + size);
      hasSps_ = true;
    } else if (type == 8) {
      if (keep) pps_.assign(nal, nal + size);
      hasPps_ = true;
    } else if (type == 5) {
      keyFrame_ = true;
    } else if (type == 6 && HasRecoveryPointSei(nal, size, false)) {
      recoveryPoint_ = true;
    }
    if (type >= 1 && type <= 5) hasSlice_ = true;
  }
  return true;
}

void H26xDepacketizer::AddNal(const uint8_t* nal, size_t size) {
  if (size < (codec_ == kVideoCodecH265 ? 2u : 1u)) return;
  if (inFragment_) {
    // RFC 6184 5.8 / RFC 7798 4.4.3: fragments of one NAL unit come back to
    // back, so another NAL unit here means the fragment's end was lost.
    AbandonFragment();
    damaged_ = true;
  }
  if (!NoteNal(nal, size)) return;
  BeginPendingIfEmpty();
  const size_t offset = pending_.size();
  Append(pending_, kStartCode, sizeof(kStartCode));
  Append(pending_, nal, size);
  NoteSpan(nal, offset);
}

int H26xDepacketizer::SetRank(const uint8_t* nal) const {
  if (codec_ == kVideoCodecH265) {
    const int type = (nal[0] >> 1) & 0x3F;
    return type >= 32 && type <= 34 ? type - 32 : -1;
  }
  const int type = nal[0] & 0x1F;
  return type == 7 ? 1 : type == 8 ? 2 : -1;
}

void H26xDepacketizer::NoteSpan(const uint8_t* nal, size_t offset) {
  const int rank = SetRank(nal);
  if (rank < 0) return;
  // A set behind a set of a later kind (PPS before SPS) is read by a decoder
  // before what it refers to.
  if (!setSpans_.empty() && setSpans_.back().rank > rank) setsOutOfOrder_ = true;
  if (hasSlice_) setsOutOfOrder_ = true;
  setSpans_.push_back({offset, pending_.size(), rank});
}

void H26xDepacketizer::StartFragment(const uint8_t* header, size_t headerSize) {
  AbandonFragment();  // a new start replaces an unfinished fragment
  BeginPendingIfEmpty();
  fragmentStart_ = pending_.size();
  Append(pending_, kStartCode, sizeof(kStartCode));
  Append(pending_, header, headerSize);
  inFragment_ = true;
}

void H26xDepacketizer::FinishFragment() {
  inFragment_ = false;
  const size_t nalStart = fragmentStart_ + sizeof(kStartCode);
  const size_t nalSize = pending_.size() - nalStart;
  // NoteNal may copy a parameter set out of pending_ but never changes it,
  // except for a delimiter, which is cut off before anything is emitted.
  const uint8_t* nal = pending_.data() + nalStart;
  const bool isDelimiter = codec_ == kVideoCodecH265 ? ((nal[0] >> 1) & 0x3F) == 35
                                                     : (nal[0] & 0x1F) == 9;
  if (isDelimiter) {
    pending_.resize(fragmentStart_);
    if (pending_.size() <= DelimiterSize()) pending_.clear();
    if (hasSlice_) Emit();
    return;
  }
  NoteNal(nal, nalSize);
  NoteSpan(nal, fragmentStart_);
}

void H26xDepacketizer::AbandonFragment() {
  if (!inFragment_) return;
  inFragment_ = false;
  pending_.resize(fragmentStart_);
  if (pending_.size() <= DelimiterSize()) pending_.clear();
}

size_t H26xDepacketizer::DelimiterSize() const {
  return codec_ == kVideoCodecH265 ? sizeof(kDelimiterH265) : sizeof(kDelimiterH264);
}

void H26xDepacketizer::BeginPendingIfEmpty() {
  if (!pending_.empty()) return;
  // The unit is gathered behind its delimiter, so a unit that needs no
  // parameter sets is handed on without another copy.
  if (pending_.capacity() < sizeHint_) pending_.reserve(sizeHint_);
  if (codec_ == kVideoCodecH265) {
    Append(pending_, kDelimiterH265, sizeof(kDelimiterH265));
  } else {
    Append(pending_, kDelimiterH264, sizeof(kDelimiterH264));
  }
}

void H26xDepacketizer::Emit() {
  if (inFragment_) {
    // A marker on an unfinished fragment: the unit goes out without it.
    AbandonFragment();
    damaged_ = true;
  }
  if (pending_.empty() || !hasSlice_) {
    pending_.clear();
    ClearUnitState();
    damaged_ = false;
    return;
  }
  const bool h265 = codec_ == kVideoCodecH265;
  const std::vector<uint8_t>* missing[3] = {nullptr, nullptr, nullptr};
  bool reorder = false;
  if (keyFrame_ || recoveryPoint_) {
    // Every key frame and recovery point carries its parameter sets in
    // decoding order (VPS, SPS, PPS), so a file or a decoder can start there:
    // a set the unit lacks comes from the store, and a stored set never goes
    // in front of a set the unit carries itself.
    if (h265 && !hasVps_ && !vps_.empty()) missing[0] = &vps_;
    if (!hasSps_ && !sps_.empty()) missing[1] = &sps_;
    if (!hasPps_ && !pps_.empty()) missing[2] = &pps_;
    reorder = setsOutOfOrder_;
    for (const auto* set : missing) {
      if (set) reorder = true;
    }
  }
  if (!reorder) {
    unit_.data.swap(pending_);
  } else {
    BuildOrderedKeyUnit(missing);
  }
  sizeHint_ = unit_.data.size() + unit_.data.size() / 4;
  unit_.rtpTimestamp = rtpTimestamp_;
  unit_.arrivalUs = arrivalUs_;
  unit_.keyFrame = keyFrame_;
  unit_.recoveryPoint = recoveryPoint_;
  unit_.damaged = damaged_;
  pending_.clear();
  ClearUnitState();
  damaged_ = false;
  if (onAccessUnit_) onAccessUnit_(unit_);
  unit_.data.clear();
}

void H26xDepacketizer::BuildOrderedKeyUnit(const std::vector<uint8_t>* const stored[3]) {
  size_t extra = 0;
  for (int rank = 0; rank < 3; ++rank) {
    if (stored[rank]) extra += sizeof(kStartCode) + stored[rank]->size();
  }
  const size_t delimiter = DelimiterSize();
  unit_.data.clear();
  unit_.data.reserve(pending_.size() + extra + 16);
  Append(unit_.data, pending_.data(), delimiter);
  for (int rank = 0; rank < 3; ++rank) {
    if (stored[rank]) {
      Append(unit_.data, kStartCode, sizeof(kStartCode));
      Append(unit_.data, stored[rank]->data(), stored[rank]->size());
      continue;
    }
    for (const SetSpan& span : setSpans_) {
      if (span.rank == rank) Append(unit_.data, pending_.data() + span.begin, span.end - span.begin);
    }
  }
  // Everything else in the order it came, the sets cut out.
  size_t from = delimiter;
  for (const SetSpan& span : setSpans_) {
    Append(unit_.data, pending_.data() + from, span.begin - from);
    from = span.end;
  }
  Append(unit_.data, pending_.data() + from, pending_.size() - from);
}

void H26xDepacketizer::ClearUnitState() {
  setSpans_.clear();
  setsOutOfOrder_ = false;
  hasSlice_ = false;
  keyFrame_ = false;
  recoveryPoint_ = false;
  hasVps_ = hasSps_ = hasPps_ = false;
}

}  // namespace rtsp

// RTP payloads of an H.264 (RFC 6184) or H.265 (RFC 7798) video track turned
// into whole access units in Annex B form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/access_unit.h"

namespace rtsp {

class H26xDepacketizer {
 public:
  using AccessUnitCallback = std::function<void(AccessUnit& unit)>;

  // A unit (or a fragment inside it) that grows past this without a boundary
  // is dropped: a camera that never sets the marker bit and never changes the
  // timestamp must not grow memory without limit.
  static constexpr size_t kMaxUnitBytes = 33554432;

  // A parameter set larger than this is not kept (it still travels in its
  // own unit): real ones are at most a few KiB, and a stored set is repeated
  // in front of every key frame, so a camera's bogus 675 KB PPS would cost
  // that much per key frame, in every file and for every live sink.
  static constexpr size_t kMaxParameterSetBytes = 16384;

  // codec: kVideoCodecH264 or kVideoCodecH265. Forgets parameter sets and any
  // unit being gathered.
  void Reset(int codec, AccessUnitCallback onAccessUnit);

  // An out-of-band parameter set (SDP sprop-*) as a raw NAL unit. Other NAL
  // types, and sets over kMaxParameterSetBytes, are ignored.
  void SetParameterSet(const uint8_t* nal, size_t size);

  // One RTP payload in sequence order. lossBefore: packets were lost just
  // before this one. Calls onAccessUnit zero or more times before returning.
  void Push(const uint8_t* payload, size_t size, uint32_t rtpTimestamp, bool marker,
            bool lossBefore, int64_t arrivalUs);

  // Bytes held for the unit being gathered, fragments included.
  size_t bufferedBytes() const { return pending_.size(); }
  const std::vector<uint8_t>& vps() const { return vps_; }
  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }

 private:
  void PushH264(const uint8_t* p, size_t size);
  void PushH265(const uint8_t* p, size_t size);
  void AddNal(const uint8_t* nal, size_t size);
  // Notes what a NAL unit means for the unit (parameter sets, key frame,
  // slice); false for an access unit delimiter, which is not kept.
  bool NoteNal(const uint8_t* nal, size_t size);
  void StartFragment(const uint8_t* header, size_t headerSize);
  void FinishFragment();
  void AbandonFragment();
  void BeginPendingIfEmpty();
  void Emit();
  void ClearUnitState();
  size_t DelimiterSize() const;
  // 0 VPS, 1 SPS, 2 PPS; -1 for any other NAL unit.
  int SetRank(const uint8_t* nal) const;
  // Notes where a NAL unit that starts (start code included) at offset in
  // pending_ lies, for putting parameter sets in decoding order.
  void NoteSpan(const uint8_t* nal, size_t offset);
  // The key unit with every parameter set right behind the delimiter in
  // decoding order (the unit's own where it has them, stored ones for the
  // rest), then its other NAL units in their order.
  void BuildOrderedKeyUnit(const std::vector<uint8_t>* const stored[3]);

  int codec_ = kVideoCodecH264;
  AccessUnitCallback onAccessUnit_;
  std::vector<uint8_t> vps_, sps_, pps_;
  // The unit being gathered: the access unit delimiter, then every NAL unit
  // behind a start code. A fragmentation unit is reassembled in place at the
  // end, so no byte is copied twice and the size bound covers fragments too.
  std::vector<uint8_t> pending_;
  uint32_t rtpTimestamp_ = 0;
  int64_t arrivalUs_ = 0;
  bool hasSlice_ = false;
  bool keyFrame_ = false;
  bool recoveryPoint_ = false;
  bool hasVps_ = false, hasSps_ = false, hasPps_ = false;
  bool damaged_ = false;
  bool inFragment_ = false;
  size_t fragmentStart_ = 0;  // offset of the fragment's start code in pending_
  size_t sizeHint_ = 0;       // size of the last unit, to reserve the next one
  // Parameter sets of the unit being gathered, where they lie in pending_
  // (start code included), and whether they already stand in decoding order
  // in front of every slice.
  struct SetSpan {
    size_t begin;
    size_t end;
    int rank;
  };
  std::vector<SetSpan> setSpans_;
  bool setsOutOfOrder_ = false;
  AccessUnit unit_;
};

}  // namespace rtsp

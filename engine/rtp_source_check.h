// Tells which packets on a track's port are the camera's stream, in front of
// the reorder buffer, validating the source as RFC 3550 A.1 does.
//
// Model. The stream is one SSRC and a frontier: the highest number it reached
// in a row. Nothing but the SSRC, the sequence number and the order and time
// of arrival is looked at.
// - A packet of the stream numbered next after the frontier is the stream's:
//   it goes to the buffer and the frontier advances. One up to kBehind behind
//   the frontier, but not below the number the stream started at, also goes
//   to the buffer, which puts it in its place or drops it as late.
// - Every other packet waits here as a candidate. Candidates of one SSRC with
//   consecutive numbers that all came after the frontier last advanced form a
//   run (strays do not come in runs; a stream that goes on does). Candidates
//   go to the buffer
//   * when the frontier reaches them, if they came after it last advanced or
//     the buffer would still have held the hole in front of them open (no
//     pass of the loop came the hold after them): the stream's packets
//     overtake each other by no more; older ones are strays;
//   * with their run, once it holds kNearRun packets and starts within
//     kNearAhead beyond the frontier: the stream went on past a hole (a loss),
//     and the candidates in the hole go with it;
//   * as a restart, once a run elsewhere (numbers beyond that window, another
//     SSRC, or any run before the stream is known) holds kRestartRun packets:
//     probation at the start, a camera that restarted, a long loss. It is
//     taken in the first pass after the hold from its first packet ran out
//     (as the buffer's first hold), so packets reordered at its start join
//     it; candidates of its SSRC ahead of it stay, the rest are dropped.
// - The SSRC is locked: a run of another SSRC restarts the stream only after
//   no packet of the stream's SSRC (or of the one the camera named in SETUP)
//   came for kSsrcQuietMs; until then, once a stream is known, packets of
//   another SSRC are dropped as they come. The SSRC SETUP named is a hint
//   only (many cameras name one their packets never carry): while no packet
//   has carried it, it is given up kNamedHintMs after the first arrival.
// - A candidate goes to the buffer stamped with the time it joined the
//   stream: the buffer's hold for a hole in front of it counts from then.
// - A candidate is dropped as a stray kCandidateMs after it came, or when
//   kMaxCandidates are held (of the oldest few a single packet, else the
//   oldest); of two with one number the later stays.
// So a packet of another SSRC never reaches the buffer while the stream
// lives; a stray with the stream's SSRC and a number in the window may take
// the place of the one real packet of its number, never more, since a stray
// ahead of a hole does not give the hole up. A packet beyond a hole waits for
// the run after it (at 1 fps: two pictures); the buffer then releases it
// after the hold.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <tuple>

#include "engine/rtp_packet.h"
#include "engine/rtp_reorder.h"

namespace rtsp {

class RtpSourceCheck {
 public:
  // Forgets the stream; namedSsrc is the SSRC the camera named in SETUP
  // (ssrcNamed false: none), which the stream is locked to from the start.
  void Reset(bool ssrcNamed, uint32_t namedSsrc);
  // Takes one parsed packet of the track's payload type and hands the
  // packets that now belong to the stream to buffer, in order. When the
  // stream restarts on another SSRC, or on numbers the buffer would take for
  // late ones, the buffer restarts its numbering first.
  void Feed(RtpPacket&& packet, RtpReorderBuffer& buffer);

  // More than the hold's worth of packets of a busy camera.
  static constexpr int64_t kBehind = 256;
  // Holes this long are losses; beyond, the stream goes on by a restart.
  static constexpr int64_t kNearAhead = 32;
  // Three strays in a row within the window while the stream stands still
  // come about once in ten days beside a flood of 200 a second at 1 fps.
  static constexpr int kNearRun = 3;
  // Five anywhere within a few seconds, far less often.
  static constexpr int kRestartRun = 5;
  // Longer than a 1 fps camera is silent over a few lost pictures.
  static constexpr uint64_t kSsrcQuietMs = 5000;
  // A named SSRC that no packet carried is given up after this: a camera
  // that names another than it sends must start well inside the session's
  // 5 s video time-out.
  static constexpr uint64_t kNamedHintMs = 1000;
  // Longer than kSsrcQuietMs, so a camera sending another SSRC than it named
  // is taken from its first packet.
  static constexpr uint64_t kCandidateMs = 6000;
  static constexpr size_t kMaxCandidates = 1024;

  bool streaming() const { return started; }
  // The stream's SSRC (the named one until a stream is known).
  uint32_t ssrc() const { return streamSsrc; }
  size_t held() const { return candidates.size(); }
  // Candidates that are not the stream's next packets beyond a hole (those
  // are most likely its own, waiting for the run after them).
  size_t heldOffStream() const;
  uint64_t strays = 0;  // candidates dropped since the last reset

 private:
  struct Candidate {
    RtpPacket packet;
    uint64_t order = 0;  // arrival order
  };
  using Key = uint64_t;  // ssrc << 16 | sequence
  static Key KeyOf(uint32_t ssrc, uint16_t sequence) {
    return (uint64_t(ssrc) << 16) | sequence;
  }
  // The run of fresh candidates around key: lowest number and length.
  void RunAround(Key key, uint16_t& first, int& length, uint64_t& oldestMs) const;
  // A run of this SSRC and length may restart the stream.
  bool RestartMay(uint32_t ssrc, int length, uint64_t nowMs) const;
  bool Fresh(const Candidate& c) const { return c.order > advanceOrder; }
  // A candidate the stream reached is its own when it came after the stream
  // last advanced, or when the buffer would still have kept the hole in
  // front of it open: no pass of the receive loop before this one came the
  // hold after it. The stream's packets overtake each other by no more.
  bool Joins(const Candidate& c, uint64_t holdMs) const {
    return Fresh(c) || c.packet.arrivalTickMs + holdMs > previousPassMs;
  }
  // Removes a candidate from both indexes and gives its packet back.
  RtpPacket Take(std::map<Key, Candidate>::iterator it);
  void Pass(std::map<Key, Candidate>::iterator it, uint64_t nowMs, RtpReorderBuffer& buffer);
  void Drop(std::map<Key, Candidate>::iterator it);
  void Advance(uint64_t arrival) { advanceOrder = arrival; }
  // Hands on the runs of kNearRun beyond holes within kNearAhead, and the
  // holes, as long as there are any; true when it took one.
  bool TakeNearRuns(uint64_t nowMs, RtpReorderBuffer& buffer);
  // Hands on the candidates that follow the frontier in a row.
  void Drain(uint64_t nowMs, RtpReorderBuffer& buffer);
  void Restart(uint32_t ssrc, uint16_t first, int length, uint64_t nowMs,
               RtpReorderBuffer& buffer);
  void Expire(uint64_t nowMs);
  void Evict();

  bool named = false;
  bool namedSeen = false;        // a packet carried the named SSRC
  bool started = false;          // a stream is known
  uint32_t streamSsrc = 0;
  int64_t frontier = 0;          // extended number of the last packet in a row
  int64_t startSeq = 0;          // extended number the stream started at
  uint64_t order = 0;            // arrivals counted
  uint64_t advanceOrder = 0;     // arrival that last advanced the frontier
  uint64_t ownTickMs = 0;        // when a packet of the stream's SSRC last came
  uint64_t passMs = 0;           // arrival tick of the packets of this pass
  uint64_t previousPassMs = 0;   // and of the pass before that read any
  bool anyArrival = false;
  bool restartDue = false;       // restartKey's run may restart the stream once old enough
  Key restartKey = 0;
  std::map<Key, Candidate> candidates;
  std::set<std::tuple<uint64_t, uint64_t, Key>> byAge;  // (tick, order, key)
};

}  // namespace rtsp

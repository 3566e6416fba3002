// The streaming part of an RTSP session: RTP and RTCP from UDP or interleaved
// frames, reordering, depacketising, audio conversion, the live sinks, the
// 1500 ms write queues, keep-alives, receiver reports and statistics.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "engine/camera_text.h"
#include "engine/keep_alive.h"
#include "engine/media_sink_hub.h"
#include "engine/rtcp.h"
#include "engine/rtsp_session.h"
#include "engine/udp_port_pair.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr int kPassMs = 20;                    // longest wait of one pass (stop latency)
constexpr int kMaxDatagramsPerRead = 4096;
constexpr uint64_t kAudioPauseFlushMs = 2000;
constexpr uint64_t kReceiverReportMs = 5000;
constexpr uint64_t kLossReportMs = 60000;
constexpr uint64_t kRateWindowMs = 2000;
constexpr uint32_t kMaxRtcpLost = 0xFFFFFF;
// A camera that sends its TCP stream in tiny segments (one byte each, at
// worst) would wake the loop for every segment: a poll, a read and the
// pass's clock reads per byte. After a read of fewer bytes than this the
// loop lets the next bytes gather for kGatherMs before it looks again; the
// kernel holds them meanwhile, and 5 ms is nothing against the write delay.
constexpr uint64_t kSmallReadBytes = 1024;
constexpr long kGatherMs = 5;

int64_t MonotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int64_t RtspSession::VideoCaptureUs(int64_t rtpTime) const { return video.clock.ToUs(rtpTime, 0); }

int64_t RtspSession::AudioCaptureUs(int64_t t, int64_t subUs) const {
  return rtsp::AudioCaptureUs(video.clock, video.sr, audio.clock, audio.sr, t, subUs);
}

bool RtspSession::ReceiveLoop(const std::atomic<bool>& stop, std::string& error) {
  uint64_t now = TickMs();
  lossReportTick = rateWindowStart = lastStatsTick = lastVideoTick = now;
  audio.lastPacketTick = now;
  stats.connected = true;
  if (stop.load()) return true;

  uint64_t lastReceiverReport = now;
  uint64_t lastKeepAlive = now;
  const uint64_t keepAliveMs = KeepAliveIntervalMs(sessionTimeoutSec);
  bool audioFlushed = true;
  bool smallRead = false;
  int64_t cpuMark = ThreadCpuUs();

  for (;;) {
    // 1. Wait for any socket, at most 20 ms; after a tiny read, first let
    // more bytes gather.
    if (smallRead) {
      const timespec gather{0, kGatherMs * 1000000L};
      nanosleep(&gather, nullptr);
    }
    pollfd fds[5];
    nfds_t count = 0;
    fds[count++] = pollfd{connection.socket, POLLIN, 0};
    for (const TrackState* track : {&video, &audio}) {
      if (track->rtpSocket != kInvalidSocket) fds[count++] = pollfd{track->rtpSocket, POLLIN, 0};
      if (track->rtcpSocket != kInvalidSocket) fds[count++] = pollfd{track->rtcpSocket, POLLIN, 0};
    }
    const int ready = ::poll(fds, count, kPassMs);
    if (ready < 0 && errno != EINTR) {
      error = FormatStringUtf8(61058, SystemErrorText(static_cast<unsigned long>(errno)).c_str());
      return false;
    }
    auto readable = [&](Socket s) {
      if (ready <= 0 || s == kInvalidSocket) return false;
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd == s) return (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      }
      return false;
    };

    // 2. Read what came. The clocks are read once for the whole pass.
    const int64_t passStartUs = MonotonicUs();
    now = static_cast<uint64_t>(passStartUs / 1000);  // TickMs's clock
    smallRead = false;
    if (readable(connection.socket)) {
      const uint64_t before = connection.receivedBytes;
      pumpTick = now;
      pumpArrivalUs = NowUs();
      const bool pumped = connection.Pump(error);
      pumpTick = 0;
      pumpArrivalUs = 0;
      if (!pumped) return false;
      smallRead = connection.receivedBytes - before < kSmallReadBytes;
    }
    for (TrackState* track : {&video, &audio}) {
      if (readable(track->rtpSocket)) ReceiveUdp(*track, false, now);
      if (readable(track->rtcpSocket)) ReceiveUdp(*track, true, now);
    }

    // 3. Video in sequence order through the depacketiser, once the source
    // check made the moves that waited for time.
    TickSource(video, now);
    RtpPacket packet;
    uint32_t lost = 0;
    while (video.reorder.Pop(packet, lost, now)) {
      depacketizer.Push(packet.Payload(), packet.payloadSize, packet.timestamp, packet.marker,
                        lost > 0, packet.arrivalUs);
    }

    // 4. Audio; buffered audio is written once its stream pauses for 2 s.
    if (audio.active) {
      TickSource(audio, now);
      bool any = false;
      while (audio.active && audio.reorder.Pop(packet, lost, now)) {
        OnAudioPacket(packet, lost);
        any = true;
      }
      if (any) {
        audioFlushed = false;
      } else if (audio.active && !audioFlushed && audio.lastPacketTick < now &&
                 now - audio.lastPacketTick >= kAudioPauseFlushMs) {
        FlushAudio();
        audioFlushed = true;
      }
    }

    // 5-6. Release due entries to the writer.
    WriteQueued(now, false);
    if (!writeError.empty()) {
      error = writeError;
      return false;
    }

    // 7. No video for the time-out ends the session, also while audio flows.
    if (lastVideoTick < now && now - lastVideoTick >= static_cast<uint64_t>(options.timeoutMs)) {
      error = FormatStringUtf8(61059, static_cast<int>(options.timeoutMs));
      return false;
    }

    // 8. Keep-alive; the reply comes back through onResponse.
    // A camera that stops reading holds a send at most the time-out; a stop
    // during that wait is a stop, not a failure.
    if (now - lastKeepAlive >= keepAliveMs) {
      if (!connection.SendRequest(useGetParameter ? "GET_PARAMETER" : "OPTIONS", baseUrl, {},
                                  options.timeoutMs, &stop, error)) {
        return stop.load();
      }
      lastKeepAlive = now;
    }

    // 9. Receiver reports (RFC 3550 6.2: the camera learns we are alive and what we lost).
    if (now - lastReceiverReport >= kReceiverReportMs) {
      if (!SendReceiverReport(video, now, stop, error) ||
          (audio.active && !SendReceiverReport(audio, now, stop, error))) {
        return stop.load();
      }
      lastReceiverReport = now;
    }

    // 10. Once both tracks' reports are consistent, say how audio is placed.
    if (!avSyncReported && audio.active && video.sr.consistentSrCount >= 2 &&
        audio.sr.consistentSrCount >= 2) {
      ReportAvSync();
      avSyncReported = true;
    }

    // 11. Losses once a minute.
    if (now - lossReportTick >= kLossReportMs) {
      for (TrackState* track : {&video, &audio}) {
        if (track->reorder.lostTotal > track->lastReportedLost) {
          Log(LogLevel::Warn,
              FormatStringUtf8(61060, track->name.c_str(),
                               static_cast<unsigned long long>(track->reorder.lostTotal -
                                                               track->lastReportedLost)));
        }
        track->lastReportedLost = track->reorder.lostTotal;
      }
      ReportAvSync();
      lossReportTick = now;
    }

    // 12-13.
    PublishStats(now, false);
    const int64_t passUs = MonotonicUs() - passStartUs;
    if (passUs > stats.longestPassUs) stats.longestPassUs = passUs;
    // CPU since the last pass ended: this pass and its poll.
    const int64_t cpuNow = ThreadCpuUs();
    if (cpuNow - cpuMark > stats.longestPassCpuUs) stats.longestPassCpuUs = cpuNow - cpuMark;
    cpuMark = cpuNow;
    if (stop.load()) return true;
  }
}

void RtspSession::ReceiveUdp(TrackState& track, bool rtcp, uint64_t nowTick) {
  const Socket s = rtcp ? track.rtcpSocket : track.rtpSocket;
  for (int i = 0; i < kMaxDatagramsPerRead; ++i) {
    sockaddr_storage from{};
    int err = 0;
    const long n = ReceiveDatagram(s, receiveBuffer.data(), receiveBuffer.size(), from, err);
    if (n < 0) {
      if (err == ECONNREFUSED || err == EMSGSIZE) continue;
      return;  // nothing more waiting, or a real error: the next pass tries again
    }
    // Only the camera's own datagrams count; anything else on our ports is dropped.
    if (!SameHost(from, connection.peerAddress)) continue;
    if (rtcp) {
      OnRtcpPacket(track, receiveBuffer.data(), static_cast<size_t>(n), nowTick);
    } else {
      OnRtpPacket(track, receiveBuffer.data(), static_cast<size_t>(n), nowTick, NowUs());
    }
  }
}

void RtspSession::OnInterleaved(uint8_t channel, const uint8_t* data, uint64_t size) {
  const bool inPump = pumpTick != 0;
  const uint64_t now = inPump ? pumpTick : TickMs();
  const int64_t arrivalUs = inPump ? pumpArrivalUs : NowUs();
  if (channel == video.rtpChannel) {
    OnRtpPacket(video, data, static_cast<size_t>(size), now, arrivalUs);
  } else if (channel == video.rtcpChannel) {
    OnRtcpPacket(video, data, static_cast<size_t>(size), now);
  } else if (audio.active && channel == audio.rtpChannel) {
    OnRtpPacket(audio, data, static_cast<size_t>(size), now, arrivalUs);
  } else if (audio.active && channel == audio.rtcpChannel) {
    OnRtcpPacket(audio, data, static_cast<size_t>(size), now);
  }
}

void RtspSession::OnRtpPacket(TrackState& track, const uint8_t* data, size_t size,
                              uint64_t arrivalTick, int64_t arrivalUs) {
  RtpPacket packet;
  packet.data.assign(data, data + size);
  if (!packet.Parse()) return;
  if (packet.payloadType != static_cast<uint8_t>(track.media.payloadType & 0x7F) ||
      track.media.payloadType < 0) {
    return;
  }
  packet.arrivalUs = arrivalUs;
  packet.arrivalTickMs = arrivalTick;
  const uint64_t taken = track.reorder.received;
  track.source.Feed(std::move(packet), track.reorder);
  NoteSource(track, taken, arrivalTick);
}

void RtspSession::TickSource(TrackState& track, uint64_t nowTick) {
  const uint64_t taken = track.reorder.received;
  track.source.Tick(nowTick, track.reorder);
  NoteSource(track, taken, nowTick);
}

void RtspSession::NoteSource(TrackState& track, uint64_t takenBefore, uint64_t tick) {
  // The receiver reports name the SSRC of the camera's source as it is now.
  if (track.source.streaming()) {
    track.ssrc = track.source.ssrc();
    track.ssrcKnown = true;
  }
  if (track.reorder.received != takenBefore) track.lastPacketTick = tick;
}

void RtspSession::OnRtcpPacket(TrackState& track, const uint8_t* data, size_t size,
                               uint64_t arrivalTick) {
  // A camera whose encoder restarts on a new SSRC may say BYE for the old one
  // (RFC 3550 6.6): the new one is then followed at once.
  if (ParseRtcpBye(data, size, leaving)) {
    for (const uint32_t ssrc : leaving) track.source.NoteBye(ssrc);
  }
  RtcpSenderInfo info;
  if (!ParseRtcpSenderReport(data, size, info)) return;
  if (NoteSenderReport(track.sr, info, arrivalTick, track.clock)) {
    Log(LogLevel::Debug, FormatStringUtf8(61062, track.name.c_str()));
  }
}

void RtspSession::OnAccessUnit(AccessUnit& unit) {
  const int64_t ext = video.clock.Update(unit.rtpTimestamp, unit.arrivalUs);
  const uint64_t now = TickMs();
  const uint64_t releaseTick = now + kWriteDelayMs;
  // Video counts as coming only when whole frames come: packets that never
  // make a picture (fragments that never end, numbers all over the place)
  // end the session at the time-out like silence does.
  lastVideoTick = now;
  unit.keyFrame = startPoints.Classify(unit.keyFrame, unit.recoveryPoint, unit.arrivalUs);
  NoteStartPoints();
  const int64_t captureUs = VideoCaptureUs(ext);
  if (options.hub && options.hub->sinkCount() != 0) {
    options.hub->OnVideo(unit.data.data(), unit.data.size(), unit.keyFrame, unit.damaged,
                         captureUs);
  }
  ++stats.accessUnits;
  ++rateWindowCount;
  if (unit.keyFrame) ++stats.keyFrames;
  if (writer && writeError.empty()) {
    QueuedFrame frame;
    frame.data = std::move(unit.data);
    frame.rtpTime = ext;
    frame.extraUs = unit.arrivalUs;
    videoTimes.Queue(video.clock, ext, unit.arrivalUs, unit.keyFrame);
    frame.keyFrame = unit.keyFrame;
    frame.damaged = unit.damaged;
    frame.releaseTick = releaseTick;
    queues.PushVideo(std::move(frame));
  }
}

void RtspSession::OnAudioPacket(const RtpPacket& packet, uint32_t lost) {
  if (!writeError.empty()) return;
  const int64_t t = audio.clock.Update(packet.timestamp, packet.arrivalUs);
  audioFrames.clear();
  std::string pushError;
  if (transcoder.Push(packet.Payload(), packet.payloadSize, t, packet.marker, lost > 0,
                      audioFrames, pushError)) {
    EmitAudioFrames();
  } else {
    DropAudio("AAC encoder error: " + pushError);
  }
}

void RtspSession::FlushAudio() {
  audioFrames.clear();
  std::string flushError;
  if (transcoder.Flush(audioFrames, flushError)) {
    EmitAudioFrames();
  } else {
    DropAudio("AAC encoder error: " + flushError);
  }
}

void RtspSession::EmitAudioFrames() {
  const uint64_t now = TickMs();
  const bool sinks = options.hub && options.hub->sinkCount() != 0;
  for (AudioFrame& frame : audioFrames) {
    if (sinks) {
      options.hub->OnAudio(frame.bytes.data(), frame.bytes.size(),
                           AudioCaptureUs(frame.time, frame.subUs));
    }
    QueuedFrame entry;
    entry.data = std::move(frame.bytes);
    entry.rtpTime = frame.time;
    entry.extraUs = frame.subUs;
    entry.keyFrame = frame.discontinuity;
    entry.releaseTick = now + kWriteDelayMs;
    queues.PushAudio(std::move(entry));
    ++stats.aacFrames;
  }
  audioFrames.clear();
}

void RtspSession::WriteQueued(uint64_t nowTick, bool force) {
  if (!writer) {
    queues.Clear();  // viewing only: the sinks had everything already
    return;
  }
  if (!writeError.empty()) return;
  for (;;) {
    const WriteQueues::Due due = queues.NextDue(nowTick, force);
    if (due == WriteQueues::Due::kNone) return;
    QueuedFrame entry = queues.Pop(due);
    std::string failure;
    bool ok;
    if (due == WriteQueues::Due::kAudio) {
      const int32_t rate = audio.clock.clockRate > 0 ? audio.clock.clockRate : 8000;
      const int64_t mediaUs = entry.extraUs + RtpTicksToUs(entry.rtpTime, rate);
      bool byReport = false;
      int64_t captureUs = rtsp::AudioCaptureUs(video.clock, video.sr, audio.clock, audio.sr,
                                               entry.rtpTime, entry.extraUs, byReport);
      int64_t writtenUs = 0;
      if (byReport && videoTimes.WrittenUsAt(video.clock, video.sr.srRtpTime,
                                             captureUs - VideoCaptureUs(video.sr.srRtpTime),
                                             writtenUs)) {
        // On the video's camera clock, placed as its pictures are (its rate too).
        captureUs = writtenUs;
      }
      const int64_t writeUs = audioPts.Smooth(mediaUs, captureUs, entry.keyFrame);
      ok = writer->WriteAudio(entry.data.data(), entry.data.size(), writeUs, failure);
    } else {
      const VideoWriteTimes::Times times = videoTimes.Release(video.clock, entry.rtpTime);
      ok = writer->WriteVideo(entry.data.data(), entry.data.size(), entry.keyFrame,
                              VideoTime{times.pts, times.dts}, failure);
    }
    if (!ok) {
      writeError = WriteFailureText(failure);
      return;
    }
  }
}

bool RtspSession::SendReceiverReport(TrackState& track, uint64_t nowTick,
                                     const std::atomic<bool>& stop, std::string& error) {
  if (!track.ssrcKnown) return true;
  uint32_t dlsr = 0;
  if (track.sr.srArrivalTick != 0 && track.sr.srArrivalTick < nowTick) {
    dlsr = static_cast<uint32_t>(((nowTick - track.sr.srArrivalTick) * 65536) / 1000);
  }
  const uint64_t lost = track.reorder.lostTotal;
  const std::vector<uint8_t> report = BuildRtcpReceiverReport(
      localSsrc, track.ssrc, static_cast<uint32_t>(lost > kMaxRtcpLost ? kMaxRtcpLost : lost),
      static_cast<uint32_t>(track.reorder.highestSeq), track.sr.srNtpMiddle, dlsr);
  if (options.useTcp) {
    // A frame that cannot go out whole has ended the connection; the stream
    // must not go on after it.
    return connection.SendInterleaved(track.rtcpChannel, report.data(), report.size(),
                                      options.timeoutMs, &stop, error);
  }
  // A datagram that does not arrive is what UDP allows; the camera's own
  // time-out tells if it matters.
  SendDatagram(track.rtcpSocket, connection.peerAddress, track.serverRtcpPort, report.data(),
               report.size());
  return true;
}

void RtspSession::PublishStats(uint64_t nowTick, bool force) {
  if (!force && nowTick - lastStatsTick < kStatsPeriodMs) return;
  if (nowTick - rateWindowStart >= kRateWindowMs) {
    stats.frameRate = static_cast<double>(rateWindowCount) * 1000.0 /
                      static_cast<double>(nowTick - rateWindowStart);
    rateWindowCount = 0;
    rateWindowStart = nowTick;
  }
  stats.fileBytes = writer ? static_cast<int64_t>(writer->totalBytes()) : 0;
  // Stray packets thrown away, or waiting off the stream, count too: the
  // user sees that packets came that could not be used (the receiver
  // reports tell only real losses).
  uint64_t lost = 0;
  for (const TrackState* track : {&video, &audio}) {
    lost += track->reorder.lostTotal + track->source.strays + track->source.heldOffStream();
  }
  stats.lostPackets = static_cast<int64_t>(lost);
  lastStatsTick = nowTick;
  if (statsCallback) statsCallback(stats);
}

void RtspSession::NoteStartPoints() {
  // Shown in the status while it lasts, logged once each time it begins.
  const bool missing = startPoints.missing();
  if (missing == !stats.warning.empty()) return;
  if (missing) {
    stats.warning =
        FormatStringUtf8(61223, static_cast<int>(StartPoints::kMissingAfterUs / 1000000));
    Log(LogLevel::Warn, stats.warning);
  } else {
    stats.warning.clear();
  }
}

void RtspSession::ReportAvSync() {
  if (!audio.active || !audio.clock.started) return;
  const int64_t t = audio.clock.lastRtp;
  const int64_t byArrival = audio.clock.ToUs(t, 0);
  int64_t byReport = 0;
  if (AudioTimeBySenderReport(video.clock, video.sr, audio.clock, audio.sr, t, 0, byReport) &&
      byReport - byArrival <= kSrMaxCorrectionUs && byArrival - byReport <= kSrMaxCorrectionUs) {
    Log(LogLevel::Debug,
        FormatStringUtf8(61063, static_cast<double>(byReport - byArrival) / 1000.0));
  } else if (video.sr.srSeen && audio.sr.srSeen) {
    Log(LogLevel::Debug, FormatStringUtf8(61064, static_cast<int>(video.sr.consistentSrCount),
                                          static_cast<int>(audio.sr.consistentSrCount)));
  } else {
    Log(LogLevel::Debug, FormatStringUtf8(61065));
  }
}

}  // namespace rtsp

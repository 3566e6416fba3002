// One RTSP session with one camera (RFC 2326), from the TCP connection to
// TEARDOWN, run on the recorder's worker thread: OPTIONS, DESCRIBE, SETUP of
// the video track and (when wanted and usable) the audio track, PLAY, then the
// receive loop that turns RTP into access units and AAC frames for the live
// sinks and, 1.5 s later, for the segment files. A session is used once:
// constructed, Run once, destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access_unit.h"
#include "engine/audio_pts_smoother.h"
#include "engine/audio_transcoder.h"
#include "engine/h26x_depacketizer.h"
#include "engine/rtsp_connection.h"
#include "engine/rtsp_url.h"
#include "engine/session_options.h"
#include "engine/session_stats.h"
#include "engine/start_points.h"
#include "engine/track_state.h"
#include "engine/ts_file_writer.h"
#include "engine/video_write_times.h"
#include "engine/write_queue.h"
#include "foundation/log.h"

namespace rtsp {

class RtspSession {
 public:
  // A timeoutMs below 1 becomes 5000.
  RtspSession(const SessionOptions& options, LogCallback&& log);
  ~RtspSession();
  RtspSession(const RtspSession&) = delete;
  RtspSession& operator=(const RtspSession&) = delete;

  // The whole session. True with an empty error when it ended because stop
  // was set; otherwise false with a finished message. Every path past the URL
  // check ends with TEARDOWN (when possible), the file closed, the hub told
  // and the statistics published with connected false.
  bool Run(const std::atomic<bool>& stop, std::string& error);

  // Called on the session's thread about every 500 ms while streaming and
  // once at the end. Set by the owner before Run.
  std::function<void(const SessionStats& stats)> statsCallback;

 private:
  // Control (rtsp_session.cpp).
  bool Describe(const RtspUrl& url, const std::atomic<bool>& stop, std::string& error);
  bool SetupTracks(const std::atomic<bool>& stop, std::string& error);
  bool SetupTrack(TrackState& track, uint8_t channelBase, const std::atomic<bool>& stop,
                  std::string& error);
  bool OpenUdpPorts(TrackState& track, std::string& error);
  bool Play(const std::atomic<bool>& stop, std::string& error);
  void Teardown();
  void DropAudio(const std::string& reason);
  void LoadParameterSets(const std::string& key);
  void CloseUdpSockets(TrackState& track);
  void Log(LogLevel level, const std::string& message) const;

  // Streaming (receive_loop.cpp).
  bool ReceiveLoop(const std::atomic<bool>& stop, std::string& error);
  void ReceiveUdp(TrackState& track, bool rtcp, uint64_t nowTick);
  void OnRtpPacket(TrackState& track, const uint8_t* data, size_t size, uint64_t arrivalTick,
                   int64_t arrivalUs);
  void OnRtcpPacket(TrackState& track, const uint8_t* data, size_t size, uint64_t arrivalTick);
  // Moves of the track's source check that waited for time, once a pass.
  void TickSource(TrackState& track, uint64_t nowTick);
  // After the source check took packets: the track's SSRC and last packet.
  void NoteSource(TrackState& track, uint64_t takenBefore, uint64_t tick);
  void OnInterleaved(uint8_t channel, const uint8_t* data, uint64_t size);
  void OnAccessUnit(AccessUnit& unit);
  void OnAudioPacket(const RtpPacket& packet, uint32_t lost);
  void EmitAudioFrames();
  // Writes out what the audio encoder still holds (a pause, the end); a
  // failure drops the audio track.
  void FlushAudio();
  void WriteQueued(uint64_t nowTick, bool force);
  // What the status says when the writer failed: a full disk in words of
  // its own (nothing is written until there is space), else the failure.
  std::string WriteFailureText(const std::string& failure);
  // False with the message when the report could not be sent over TCP.
  bool SendReceiverReport(TrackState& track, uint64_t nowTick, const std::atomic<bool>& stop,
                          std::string& error);
  void PublishStats(uint64_t nowTick, bool force);
  void ReportAvSync();
  void NoteStartPoints();
  int64_t VideoCaptureUs(int64_t rtpTime) const;
  int64_t AudioCaptureUs(int64_t t, int64_t subUs) const;

  SessionOptions options;
  LogCallback log;
  RtspConnection connection;
  std::string baseUrl;          // aggregate control URL: PLAY, keep-alives, TEARDOWN
  int32_t videoCodec = 0;       // kVideoCodecH264 or kVideoCodecH265 once DESCRIBE chose
  bool useGetParameter = false; // keep-alives use GET_PARAMETER (camera lists it in Public)
  int32_t sessionTimeoutSec = 60;
  TrackState video{"video"};
  TrackState audio{"audio"};
  H26xDepacketizer depacketizer;
  StartPoints startPoints;              // which units a file may start at
  VideoWriteTimes videoTimes;           // the times video is written with
  AudioTranscoder transcoder;
  AudioPtsSmoother audioPts;
  std::vector<AudioFrame> audioFrames;  // the transcoder's output of one call
  WriteQueues queues;                   // the 1500 ms video and audio write queues
  std::unique_ptr<TsFileWriter> writer; // only when recording
  std::string writeError;               // first writer failure; ends the session
  uint32_t localSsrc = 0;               // our SSRC in receiver reports
  uint64_t lastVideoTick = 0;           // the last complete video frame, or the loop's start
  bool avSyncReported = false;
  SessionStats stats;
  uint64_t lastStatsTick = 0;
  uint64_t rateWindowStart = 0;
  int64_t rateWindowCount = 0;
  uint64_t lossReportTick = 0;
  std::vector<uint8_t> receiveBuffer;   // one 64 KiB buffer for every UDP read
  std::vector<uint32_t> leaving;        // SSRCs of the last RTCP BYE
  // Arrival stamps of the interleaved frames of one read: every frame taken
  // from a read arrived by then, so the clocks are read once per read, not
  // once per frame. Zero outside the receive loop's read.
  uint64_t pumpTick = 0;
  int64_t pumpArrivalUs = 0;
};

}  // namespace rtsp

// RTSP control of one session: connect, OPTIONS, DESCRIBE, SETUP, PLAY and
// TEARDOWN (RFC 2326 10), and the closing steps that every attempt runs.
// The receive loop and the media path are in receive_loop.cpp.
#include "engine/rtsp_session.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "engine/camera_text.h"
#include "engine/media_sink_hub.h"
#include "engine/rtp_info.h"
#include "engine/sdp.h"
#include "engine/setup_headers.h"
#include "engine/ts_muxer.h"
#include "engine/udp_port_pair.h"
#include "foundation/crypto.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr int kDefaultTimeoutMs = 5000;
constexpr int kTeardownTimeoutMs = 1000;
constexpr size_t kUdpBufferBytes = 65536;

const char* CodecText(int32_t codec) { return codec == kVideoCodecH264 ? "H.264" : "H.265"; }

// What SETUP told of a track's stream: the SSRC its Transport named.
RtpSourceHints SetupHints(const TrackState& track) {
  RtpSourceHints hints;
  hints.ssrcNamed = track.ssrcKnown;
  hints.ssrc = track.ssrc;
  return hints;
}

}  // namespace

RtspSession::RtspSession(const SessionOptions& sessionOptions, LogCallback&& logCallback)
    : options(sessionOptions), log(std::move(logCallback)), receiveBuffer(kUdpBufferBytes, 0) {
  if (options.timeoutMs < 1) options.timeoutMs = kDefaultTimeoutMs;
  localSsrc = static_cast<uint32_t>(std::strtoul(RandomHex(4).c_str(), nullptr, 16));
}

RtspSession::~RtspSession() {
  CloseUdpSockets(video);
  CloseUdpSockets(audio);
}

void RtspSession::Log(LogLevel level, const std::string& message) const {
  if (log) log(level, message);
}

void RtspSession::CloseUdpSockets(TrackState& track) {
  CloseUdpSocket(track.rtpSocket);
  CloseUdpSocket(track.rtcpSocket);
}

bool RtspSession::Run(const std::atomic<bool>& stop, std::string& error) {
  error.clear();
  RtspUrl url;
  if (!ParseRtspUrl(options.url, url, error)) return false;
  Log(LogLevel::Info, FormatStringUtf8(61041, url.host.c_str(), static_cast<unsigned>(url.port)));

  const bool ok = connection.Connect(url, options.timeoutMs, &stop, error) &&
                  Describe(url, stop, error) && SetupTracks(stop, error) && Play(stop, error) &&
                  ReceiveLoop(stop, error);

  Teardown();
  if (audio.active && transcoder.kind() != 0 && writer) FlushAudio();
  WriteQueued(TickMs(), true);
  if (writer) {
    std::string closeError;
    // The file is closed whatever happens; a failure to write its tail is
    // still worth a line, as the last seconds of the recording are missing.
    if (!writer->Close(closeError) && writeError.empty()) Log(LogLevel::Warn, closeError);
  }
  if (options.hub) options.hub->OnStreamEnd();
  if (transcoder.kind() != 0 && transcoder.aacFrames() != 0 && transcoder.inputRate() > 0) {
    const double rate = static_cast<double>(transcoder.inputRate());
    Log(LogLevel::Info,
        FormatStringUtf8(61042, static_cast<unsigned long long>(transcoder.aacFrames()),
                         static_cast<double>(transcoder.silenceSamples()) * 1000.0 / rate,
                         static_cast<double>(transcoder.droppedSamples()) * 1000.0 / rate,
                         static_cast<unsigned long long>(transcoder.restarts())));
  }
  stats.connected = false;
  PublishStats(TickMs(), true);
  CloseUdpSockets(video);
  CloseUdpSockets(audio);
  transcoder.Reset();
  connection.Disconnect();

  if (stop.load()) {
    error.clear();
    return true;
  }
  return ok;
}

bool RtspSession::Describe(const RtspUrl& url, const std::atomic<bool>& stop, std::string& error) {
  RtspResponse reply;
  if (!connection.Request("OPTIONS", url.url, {}, "", reply, options.timeoutMs, &stop, error)) {
    return false;
  }
  // Cameras that list GET_PARAMETER expect it as the keep-alive (RFC 2326 10.8);
  // any other OPTIONS status is tolerated.
  if (reply.status == 200 && reply.Header("Public").find("GET_PARAMETER") != std::string::npos) {
    useGetParameter = true;
  }

  if (!connection.Request("DESCRIBE", url.url, {"Accept: application/sdp"}, "", reply,
                          options.timeoutMs, &stop, error)) {
    return false;
  }
  if (reply.status == 401) {
    error = FormatStringUtf8(61043);
    return false;
  }
  if (reply.status != 200) {
    error = FormatStringUtf8(61044, reply.status, CameraTextForLog(reply.reason).c_str());
    return false;
  }
  std::string replyBase = reply.Header("Content-Base");
  if (replyBase.empty()) replyBase = reply.Header("Content-Location");
  baseUrl = StripControlChars(ReplyBaseUrl(url.url, replyBase));

  SdpDescription sdp;
  if (!ParseSdp(reply.body, sdp)) {
    error = FormatStringUtf8(61045);
    return false;
  }
  if (!sdp.control.empty() && sdp.control != "*") {
    baseUrl = StripControlChars(ResolveControlUrl(baseUrl, sdp.control));
  }

  std::string summary;
  const SdpMedia* videoChoice = nullptr;
  const SdpMedia* audioChoice = nullptr;
  bool anyAudio = false;
  std::string firstRejection;
  for (const SdpMedia& media : sdp.media) {
    summary += " " + media.media + "/" + media.encoding;
    if (videoChoice == nullptr && media.media == "video" &&
        (media.encoding == "H264" || media.encoding == "H265" || media.encoding == "HEVC")) {
      videoChoice = &media;
    }
    if (media.media == "audio") {
      anyAudio = true;
      if (audioChoice == nullptr) {
        std::string rejection;
        if (AudioTranscoder::Probe(media, rejection)) {
          audioChoice = &media;
        } else if (firstRejection.empty()) {
          firstRejection = rejection;
        }
      }
    }
  }
  summary = CameraTextForLog(summary);
  if (videoChoice == nullptr) {
    error = FormatStringUtf8(61046, summary.c_str());
    return false;
  }

  video.media = *videoChoice;
  video.controlUrl = StripControlChars(ResolveControlUrl(baseUrl, videoChoice->control));
  video.active = true;
  videoCodec = videoChoice->encoding == "H264" ? kVideoCodecH264 : kVideoCodecH265;
  Log(LogLevel::Debug, FormatStringUtf8(61047, summary.c_str(),
                                        CameraTextForLog(UrlWithoutAccount(video.controlUrl)).c_str()));

  audio.active = false;
  if (options.recordAudio) {
    if (audioChoice != nullptr) {
      std::string openError;
      if (transcoder.Open(*audioChoice, options.aacKbps, openError)) {
        audio.media = *audioChoice;
        audio.controlUrl = StripControlChars(ResolveControlUrl(baseUrl, audioChoice->control));
        audio.active = true;
        Log(LogLevel::Info, FormatStringUtf8(61053, transcoder.description().c_str()));
      } else {
        Log(LogLevel::Warn, FormatStringUtf8(61051, CameraTextForLog(openError).c_str()));
      }
    } else if (anyAudio) {
      Log(LogLevel::Warn, FormatStringUtf8(61051, CameraTextForLog(firstRejection).c_str()));
    } else {
      Log(LogLevel::Info, FormatStringUtf8(61052));
    }
  }
  return true;
}

bool RtspSession::SetupTracks(const std::atomic<bool>& stop, std::string& error) {
  if (!SetupTrack(video, 0, stop, error)) return false;
  if (connection.sessionId.empty()) {
    error = FormatStringUtf8(61048);
    return false;
  }
  if (audio.active) {
    std::string audioError;
    if (!SetupTrack(audio, 2, stop, audioError)) {
      if (stop.load()) {
        error = audioError;
        return false;
      }
      DropAudio("audio " + audioError);
    }
  }
  return true;
}

bool RtspSession::SetupTrack(TrackState& track, uint8_t channelBase, const std::atomic<bool>& stop,
                             std::string& error) {
  std::string transport;
  if (options.useTcp) {
    track.rtpChannel = channelBase;
    track.rtcpChannel = static_cast<uint8_t>(channelBase + 1);
    transport = StrPrintf("Transport: RTP/AVP/TCP;unicast;interleaved=%u-%u", track.rtpChannel,
                          track.rtcpChannel);
  } else {
    if (!OpenUdpPorts(track, error)) return false;
    transport = StrPrintf("Transport: RTP/AVP;unicast;client_port=%u-%u", track.clientRtpPort,
                          track.clientRtpPort + 1u);
  }
  RtspResponse reply;
  if (!connection.Request("SETUP", track.controlUrl, {transport}, "", reply, options.timeoutMs,
                          &stop, error)) {
    return false;
  }
  if (reply.status != 200) {
    error = FormatStringUtf8(61049, reply.status, CameraTextForLog(reply.reason).c_str());
    if (reply.status == 461 && !options.useTcp) error += " (UDP not supported by camera, use TCP)";
    return false;
  }
  if (connection.sessionId.empty()) {
    const SessionHeader session = ParseSessionHeader(reply.Header("Session"));
    connection.sessionId = session.id;
    if (session.timeoutSec > 0) sessionTimeoutSec = session.timeoutSec;
  }
  const TransportHeader answer = ParseTransportHeader(reply.Header("Transport"));
  if (answer.hasServerPort) {
    track.serverRtpPort = answer.serverRtpPort;
    track.serverRtcpPort = answer.serverRtcpPort;
  }
  if (answer.hasInterleaved) {
    track.rtpChannel = answer.rtpChannel;
    track.rtcpChannel = answer.rtcpChannel;
  }
  if (answer.hasSsrc) {
    track.ssrc = answer.ssrc;
    track.ssrcKnown = true;
  }
  return true;
}

bool RtspSession::OpenUdpPorts(TrackState& track, std::string& error) {
  CloseUdpSockets(track);
  const int family = connection.localAddress.ss_family == AF_INET6 ? AF_INET6 : AF_INET;
  UdpPortPair pair;
  if (!OpenUdpPortPair(family, kRtpBasePort, TickMs(), kUdpPortTries, pair, error)) return false;
  track.rtpSocket = pair.rtp;
  track.rtcpSocket = pair.rtcp;
  track.clientRtpPort = pair.rtpPort;
  // The kernel caps the buffer at net.core.rmem_max; a smaller grant means
  // bursts of large key frames may overflow it.
  Log(LogLevel::Debug,
      StrPrintf("UDP %s ports %u-%u, receive buffer %d of %d bytes granted", track.name.c_str(),
                pair.rtpPort, pair.rtpPort + 1u, pair.grantedReceiveBytes, kUdpReceiveBufferBytes));
  return true;
}

void RtspSession::LoadParameterSets(const std::string& key) {
  const auto found = video.media.fmtp.find(key);
  if (found == video.media.fmtp.end()) return;
  for (const std::string& piece : Split(found->second, ',')) {
    std::vector<uint8_t> nal;
    if (Base64Decode(Trim(piece), nal) && !nal.empty()) {
      depacketizer.SetParameterSet(nal.data(), nal.size());
    }
  }
}

bool RtspSession::Play(const std::atomic<bool>& stop, std::string& error) {
  video.source.Reset(SetupHints(video));
  video.reorder.Reset();
  video.clock.Reset(video.media.clockRate < 1 ? 90000 : video.media.clockRate);
  depacketizer.Reset(videoCodec, [this](AccessUnit& unit) { OnAccessUnit(unit); });
  startPoints.Reset();
  videoTimes.Reset();
  if (videoCodec == kVideoCodecH264) {
    LoadParameterSets("sprop-parameter-sets");
  } else {
    LoadParameterSets("sprop-vps");
    LoadParameterSets("sprop-sps");
    LoadParameterSets("sprop-pps");
  }
  audio.source.Reset(SetupHints(audio));
  audio.reorder.Reset();
  audio.clock.Reset(transcoder.kind() != 0 ? transcoder.inputRate() : 8000);
  audioPts.Reset();
  queues.Clear();

  stats = SessionStats();
  stats.videoCodec = CodecText(videoCodec);
  stats.transport = options.useTcp ? "TCP" : "UDP";
  if (audio.active) stats.audio = transcoder.pathText();

  if (!options.outputPattern.empty()) {
    TsFileWriterConfig config;
    config.outputPattern = options.outputPattern;
    config.segmentSeconds = options.segmentSeconds;
    config.splitOnClock = options.splitOnClock;
    writer = std::make_unique<TsFileWriter>(config);
    writer->SetVideoStreamType(videoCodec == kVideoCodecH264 ? TsMuxer::kStreamTypeH264
                                                             : TsMuxer::kStreamTypeH265);
    if (audio.active) writer->EnableAudio(TsMuxer::kStreamTypeAdtsAac);
    writer->onFileOpened = [this](const std::wstring& path) {
      stats.fileName = path;
      Log(LogLevel::Info, FormatStringUtf8(61054, WideToUtf8(path).c_str()));
    };
    writer->onFileClosed = [this](const std::wstring& path, uint64_t bytes) {
      Log(LogLevel::Info, FormatStringUtf8(61055, WideToUtf8(path).c_str(),
                                           static_cast<double>(bytes) / 1048576.0));
    };
  }

  connection.onInterleaved = [this](uint8_t channel, const uint8_t* data, uint64_t size) {
    OnInterleaved(channel, data, size);
  };
  connection.onResponse = [this](const RtspResponse& reply) {
    if (reply.status != 200) {
      Log(LogLevel::Debug,
          FormatStringUtf8(61056, reply.status, CameraTextForLog(reply.reason).c_str()));
    }
  };

  if (!options.useTcp) {
    // Opens the way through a NAT towards the camera's ports (the camera's
    // packets then match the mapping our datagrams made).
    const std::vector<uint8_t> rtpNat = MakeRtpNatPacket();
    const std::vector<uint8_t> rtcpNat = MakeRtcpNatPacket();
    for (TrackState* track : {&video, &audio}) {
      if (track->rtpSocket == kInvalidSocket) continue;
      SendDatagram(track->rtpSocket, connection.peerAddress, track->serverRtpPort, rtpNat.data(),
                   rtpNat.size());
      SendDatagram(track->rtcpSocket, connection.peerAddress, track->serverRtcpPort,
                   rtcpNat.data(), rtcpNat.size());
    }
  }

  RtspResponse reply;
  if (!connection.Request("PLAY", baseUrl, {"Range: npt=0.000-"}, "", reply, options.timeoutMs,
                          &stop, error)) {
    return false;
  }
  if (reply.status != 200) {
    error = FormatStringUtf8(61050, reply.status, CameraTextForLog(reply.reason).c_str());
    return false;
  }
  // The first number of each stream, where the camera announces it: its
  // packets are then known from the first one.
  const std::vector<RtpInfoStream> announced = ParseRtpInfo(reply.Header("RTP-Info"));
  const size_t tracks = audio.active ? 2 : 1;
  for (TrackState* track : {&video, &audio}) {
    uint16_t first = 0;
    if (track->active && RtpInfoSeqFor(announced, track->controlUrl, tracks, first)) {
      track->source.NameFirstSequence(first);
    }
  }
  const std::string what =
      std::string(CodecText(videoCodec)) +
      (audio.active ? " + " + transcoder.pathText() : std::string(" (no audio)"));
  Log(LogLevel::Info, FormatStringUtf8(61057, what.c_str(), stats.transport.c_str(),
                                       static_cast<int>(sessionTimeoutSec)));
  if (options.hub) {
    StreamInfo info;
    info.videoCodec = videoCodec;
    info.hasAudio = audio.active;
    options.hub->OnStreamStart(info);
  }
  return true;
}

void RtspSession::Teardown() {
  connection.onInterleaved = nullptr;
  connection.onResponse = nullptr;
  if (connection.socket == kInvalidSocket || connection.sessionId.empty()) return;
  // A stop request must not cut TEARDOWN short: it has a flag of its own.
  const std::atomic<bool> neverStop{false};
  RtspResponse reply;
  std::string ignored;
  connection.Request("TEARDOWN", baseUrl, {}, "", reply, kTeardownTimeoutMs, &neverStop, ignored);
  connection.sessionId.clear();
}

void RtspSession::DropAudio(const std::string& reason) {
  Log(LogLevel::Warn, FormatStringUtf8(61051, reason.c_str()));
  audio.active = false;
  CloseUdpSockets(audio);
  transcoder.Reset();
  stats.audio.clear();
}

std::string RtspSession::WriteFailureText(const std::string& failure) {
  if (!writer) return failure;
  // A file that got nothing was removed again: the status names no file.
  if (writer->emptyFileRemoved() && stats.fileName == writer->failurePath()) {
    stats.fileName.clear();
  }
  const int code = writer->failureCode();
  if (code != ENOSPC && code != EDQUOT) return failure;
  std::string folder = WideToUtf8(writer->failurePath());
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) folder.resize(slash);
  return FormatStringUtf8(61230, folder.c_str(),
                          SystemErrorText(static_cast<unsigned long>(code)).c_str());
}

}  // namespace rtsp

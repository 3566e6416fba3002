#include "tests/support/test_media.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "tests/support/process.h"

namespace testutil {

namespace {

std::string SpecKey(const EncodeSpec& s) {
  return std::to_string(static_cast<int>(s.codec)) + "_" + std::to_string(s.width) + "x" +
         std::to_string(s.height) + "_" + std::to_string(s.fps) + "_" + std::to_string(s.gop) +
         "_" + std::to_string(static_cast<int>(s.seconds * 1000)) + "_" +
         std::to_string(s.slices) + "_" + std::to_string(s.bitrateKbps) +
         (s.intraRefresh ? "_ir" : "") + "_" + std::to_string(std::hash<std::string>()(s.picture)) +
         "_" + s.matrix + (s.tagMatrix ? "_tag" : "") + (s.fullRange ? "_full" : "");
}

bool IsH264Vcl(int type) { return type >= 1 && type <= 5; }
bool IsH265Vcl(int type) { return type >= 0 && type <= 31; }

void PutBe16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

bool MakeAnnexB(const EncodeSpec& spec, const std::string& path, std::string& error) {
  const int frames = static_cast<int>(spec.seconds * spec.fps + 0.5);
  const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  if (spec.picture.empty()) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "testsrc=size=" + size + ":rate=" + std::to_string(spec.fps)});
  } else {
    argv.insert(argv.end(), {"-loop", "1", "-framerate", std::to_string(spec.fps), "-i",
                             spec.picture});
  }
  argv.insert(argv.end(), {"-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p"});
  if (!spec.matrix.empty() || spec.fullRange) {
    std::string scale = "scale=out_range=" + std::string(spec.fullRange ? "full" : "limited");
    if (!spec.matrix.empty()) scale += ":out_color_matrix=" + spec.matrix;
    argv.insert(argv.end(), {"-vf", scale, "-color_range", spec.fullRange ? "pc" : "tv"});
  }
  if (spec.tagMatrix && !spec.matrix.empty()) {
    const std::string space = spec.matrix == "bt709" ? "bt709" : "smpte170m";
    argv.insert(argv.end(), {"-colorspace", space, "-color_primaries", space, "-color_trc", space});
  }
  const std::string gop = std::to_string(spec.gop);
  if (spec.codec == TestCodec::H264) {
    // One slice per picture unless asked, no B-frames, key frames only at the
    // GOP length: what cameras send.
    std::string params = "keyint=" + gop + ":min-keyint=" + gop +
                         ":scenecut=0:bframes=0:sliced-threads=0:slices=" +
                         std::to_string(spec.slices);
    if (spec.intraRefresh) params += ":intra-refresh=1";
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params", params});
  } else {
    std::string params = "keyint=" + gop + ":min-keyint=" + gop +
                         ":scenecut=0:open-gop=0:repeat-headers=1:bframes=0:log-level=error";
    if (spec.slices > 1) params += ":slices=" + std::to_string(spec.slices);
    argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", params});
  }
  if (spec.bitrateKbps > 0) {
    argv.insert(argv.end(), {"-b:v", std::to_string(spec.bitrateKbps) + "k"});
  }
  argv.insert(argv.end(), {"-f", spec.codec == TestCodec::H264 ? "h264" : "hevc", path});
  CommandResult r = RunCommand(argv, 600);
  if (r.exitCode != 0) {
    error = "ffmpeg failed (" + std::to_string(r.exitCode) + "): " + r.output;
    return false;
  }
  return true;
}

bool LoadTestStream(const EncodeSpec& spec, Bytes& out, std::string& error) {
  static std::mutex mutex;
  static std::map<std::string, Bytes> cache;
  static std::unique_ptr<TempDir> folder;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string key = SpecKey(spec);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (!folder) folder = std::make_unique<TempDir>();
    const std::string path = folder->File(key + ".es");
    if (!MakeAnnexB(spec, path, error)) return false;
    std::string data = ReadFile(path);
    if (data.empty()) {
      error = "ffmpeg wrote nothing to " + path;
      return false;
    }
    it = cache.emplace(key, Bytes(data.begin(), data.end())).first;
  }
  out = it->second;
  return true;
}

bool MakeAdtsAac(int sampleRate, int channels, double seconds, const std::string& path,
                 std::string& error, int bitrateKbps) {
  CommandResult r = RunCommand(
      {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=" + std::to_string(sampleRate), "-t",
       std::to_string(seconds), "-ac", std::to_string(channels), "-c:a", "aac", "-b:a",
       std::to_string(bitrateKbps) + "k",
       "-f", "adts", path},
      300);
  if (r.exitCode != 0) {
    error = "ffmpeg failed (" + std::to_string(r.exitCode) + "): " + r.output;
    return false;
  }
  return true;
}

std::vector<Bytes> SplitAnnexB(const Bytes& s) {
  std::vector<Bytes> nals;
  const size_t n = s.size();
  size_t i = 0;
  size_t start = std::string::npos;
  auto finish = [&](size_t end) {
    if (start == std::string::npos) return;
    while (end > start && s[end - 1] == 0) --end;  // trailing_zero_8bits
    if (end > start) nals.emplace_back(s.begin() + start, s.begin() + end);
  };
  while (i + 2 < n) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  finish(n);
  return nals;
}

Bytes JoinAnnexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& nal : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

int NalType(TestCodec codec, const Bytes& nal) {
  if (nal.empty()) return -1;
  return codec == TestCodec::H264 ? (nal[0] & 0x1F) : ((nal[0] >> 1) & 0x3F);
}

bool IsParameterSet(TestCodec codec, int type) {
  return codec == TestCodec::H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

std::vector<TestAccessUnit> SplitAccessUnits(TestCodec codec, const Bytes& stream) {
  std::vector<TestAccessUnit> units;
  TestAccessUnit current;
  bool currentHasVcl = false;
  for (auto& nal : SplitAnnexB(stream)) {
    const int type = NalType(codec, nal);
    bool vcl, firstSlice, opensUnit;
    if (codec == TestCodec::H264) {
      vcl = IsH264Vcl(type);
      firstSlice = vcl && nal.size() > 1 && (nal[1] & 0x80);  // first_mb_in_slice == 0
      opensUnit = type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    } else {
      vcl = IsH265Vcl(type);
      firstSlice = vcl && nal.size() > 2 && (nal[2] & 0x80);  // first_slice_segment_in_pic_flag
      opensUnit = (type >= 32 && type <= 39) || (type >= 41 && type <= 44) ||
                  (type >= 48 && type <= 55);
    }
    if (currentHasVcl && (firstSlice || opensUnit)) {
      units.push_back(std::move(current));
      current = TestAccessUnit();
      currentHasVcl = false;
    }
    if (vcl) currentHasVcl = true;
    if (codec == TestCodec::H264 ? type == 5 : (type >= 16 && type <= 23)) current.keyFrame = true;
    current.nals.push_back(std::move(nal));
  }
  if (currentHasVcl) units.push_back(std::move(current));
  return units;
}

std::vector<Bytes> SplitAdtsFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t i = 0;
  while (i + 7 <= s.size()) {
    if (s[i] != 0xFF || (s[i + 1] & 0xF6) != 0xF0) break;  // syncword, layer 0
    const size_t length = ((s[i + 3] & 0x03u) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
    if (length < 7 || i + length > s.size()) break;
    frames.emplace_back(s.begin() + i, s.begin() + i + length);
    i += length;
  }
  return frames;
}

std::vector<TestRtpPacket> Packetize(TestCodec codec, const std::vector<TestAccessUnit>& units,
                                     const PacketizeSpec& spec) {
  std::vector<TestRtpPacket> packets;
  uint16_t sequence = spec.firstSequence;
  const bool h264 = codec == TestCodec::H264;
  const size_t aggregateHeader = h264 ? 1 : 2;
  for (size_t u = 0; u < units.size(); ++u) {
    const uint32_t timestamp = spec.firstTimestamp + static_cast<uint32_t>(u) * spec.ticksPerUnit;
    auto add = [&](Bytes payload) {
      TestRtpPacket p;
      p.payload = std::move(payload);
      p.timestamp = timestamp;
      p.sequence = sequence++;
      p.unit = u;
      packets.push_back(std::move(p));
    };
    const auto& nals = units[u].nals;
    size_t i = 0;
    while (i < nals.size()) {
      // Aggregate as many following NAL units as fit into one packet.
      size_t count = 0, total = aggregateHeader;
      if (spec.aggregate) {
        while (i + count < nals.size() && total + 2 + nals[i + count].size() <= spec.mtu) {
          total += 2 + nals[i + count].size();
          ++count;
        }
      }
      if (count >= 2) {
        Bytes payload;
        if (h264) {
          uint8_t f = 0, nri = 0;
          for (size_t k = 0; k < count; ++k) {
            f |= nals[i + k][0] & 0x80;
            nri = std::max<uint8_t>(nri, nals[i + k][0] & 0x60);
          }
          payload.push_back(static_cast<uint8_t>(f | nri | 24));  // STAP-A
        } else {
          uint8_t f = 0, tid = 7;
          for (size_t k = 0; k < count; ++k) {
            f |= nals[i + k][0] & 0x80;
            tid = std::min<uint8_t>(tid, nals[i + k][1] & 0x07);
          }
          payload.push_back(static_cast<uint8_t>(f | (48 << 1)));  // AP, layer 0
          payload.push_back(tid);
        }
        for (size_t k = 0; k < count; ++k) {
          PutBe16(payload, nals[i + k].size());
          payload.insert(payload.end(), nals[i + k].begin(), nals[i + k].end());
        }
        add(std::move(payload));
        i += count;
        continue;
      }
      const Bytes& nal = nals[i++];
      if (nal.size() <= spec.mtu) {
        add(nal);
        continue;
      }
      // Fragmentation: FU-A (RFC 6184 5.8) or FU (RFC 7798 4.4.3).
      const size_t headerSize = h264 ? 1 : 2;
      const size_t fuOverhead = h264 ? 2 : 3;
      const size_t chunkMax = spec.mtu - fuOverhead;
      const int type = NalType(codec, nal);
      size_t offset = headerSize;
      while (offset < nal.size()) {
        const size_t chunk = std::min(chunkMax, nal.size() - offset);
        Bytes payload;
        uint8_t fu = static_cast<uint8_t>(type);
        if (offset == headerSize) fu |= 0x80;
        if (offset + chunk == nal.size()) fu |= 0x40;
        if (h264) {
          payload.push_back(static_cast<uint8_t>((nal[0] & 0xE0) | 28));
        } else {
          payload.push_back(static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)));
          payload.push_back(nal[1]);
        }
        payload.push_back(fu);
        payload.insert(payload.end(), nal.begin() + offset, nal.begin() + offset + chunk);
        add(std::move(payload));
        offset += chunk;
      }
    }
    if (!packets.empty() && packets.back().unit == u) packets.back().marker = true;
  }
  if (spec.loseEvery > 0) {
    for (size_t k = spec.loseOffset; k < packets.size(); k += spec.loseEvery) {
      packets[k].lost = true;
    }
  }
  return packets;
}

void DeliverPackets(const std::vector<TestRtpPacket>& packets,
                    const std::function<void(const TestRtpPacket&, bool)>& deliver) {
  bool lossBefore = false;
  for (const auto& p : packets) {
    if (p.lost) {
      lossBefore = true;
      continue;
    }
    deliver(p, lossBefore);
    lossBefore = false;
  }
}

Bytes BuildRtpPacket(const TestRtpPacket& packet, uint8_t payloadType, uint32_t ssrc) {
  Bytes out = {0x80, static_cast<uint8_t>((packet.marker ? 0x80 : 0) | (payloadType & 0x7F)),
               static_cast<uint8_t>(packet.sequence >> 8), static_cast<uint8_t>(packet.sequence),
               static_cast<uint8_t>(packet.timestamp >> 24),
               static_cast<uint8_t>(packet.timestamp >> 16),
               static_cast<uint8_t>(packet.timestamp >> 8), static_cast<uint8_t>(packet.timestamp),
               static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
               static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  return out;
}

}  // namespace testutil

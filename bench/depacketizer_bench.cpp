// Depacketiser throughput in RTP packets per second on one core: encoder
// output (1080p at about 4 Mbit/s, made by ffmpeg at start-up) packetised as
// cameras do (RFC 6184 / RFC 7798 at a 1400-byte payload: single NAL units,
// STAP-A / AP for parameter sets, FU-A / FU for the rest) is pushed through
// rtsp::H26xDepacketizer again and again; each access unit is moved out, as
// the session moves it into its write queue.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/h26x_depacketizer.h"
#include "tests/support/process.h"
#include "tests/support/test_media.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool MakeStream(testutil::TestCodec codec, const std::string& path) {
  const bool h264 = codec == testutil::TestCodec::H264;
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
      "testsrc2=size=1920x1080:rate=25", "-frames:v", "500", "-vf", "noise=alls=10:allf=t+u",
      "-pix_fmt", "yuv420p", "-b:v", "4000k", "-maxrate", "4000k", "-bufsize", "4000k"};
  if (h264) {
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                             "keyint=50:min-keyint=50:scenecut=0:bframes=0", "-f", "h264", path});
  } else {
    argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                             "keyint=50:min-keyint=50:scenecut=0:open-gop=0:repeat-headers=1:"
                             "bframes=0:log-level=error",
                             "-f", "hevc", path});
  }
  auto r = testutil::RunCommand(argv, 1800);
  if (r.exitCode != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", r.output.c_str());
  return r.exitCode == 0;
}

bool Run(testutil::TestCodec codec, const char* name) {
  testutil::TempDir dir;
  const std::string path = dir.File("stream.es");
  if (!MakeStream(codec, path)) return false;
  const std::string text = testutil::ReadFile(path);
  const testutil::Bytes stream(text.begin(), text.end());
  const auto units = testutil::SplitAccessUnits(codec, stream);
  testutil::PacketizeSpec spec;
  spec.mtu = 1400;
  const auto packets = testutil::Packetize(codec, units, spec);
  const uint32_t ticksPerPass = uint32_t(units.size()) * spec.ticksPerUnit;
  size_t payloadBytes = 0, fragments = 0, aggregates = 0;
  for (const auto& p : packets) {
    payloadBytes += p.payload.size();
    const int type = codec == testutil::TestCodec::H264 ? (p.payload[0] & 0x1F)
                                                        : ((p.payload[0] >> 1) & 0x3F);
    fragments += type == 28 || type == 49;
    aggregates += type == 24 || type == 48;
  }

  rtsp::H26xDepacketizer depacketizer;
  size_t emitted = 0;
  uint64_t emittedBytes = 0;
  std::vector<uint8_t> taken;
  depacketizer.Reset(codec == testutil::TestCodec::H264 ? rtsp::kVideoCodecH264
                                                        : rtsp::kVideoCodecH265,
                     [&](rtsp::AccessUnit& unit) {
                       ++emitted;
                       emittedBytes += unit.data.size();
                       taken = std::move(unit.data);
                     });
  // At least three seconds of pushing.
  size_t pushed = 0;
  uint32_t pass = 0;
  const double start = Now();
  double elapsed = 0;
  do {
    const uint32_t offset = pass++ * ticksPerPass;
    for (const auto& p : packets) {
      depacketizer.Push(p.payload.data(), p.payload.size(), p.timestamp + offset, p.marker,
                        false, 0);
    }
    pushed += packets.size();
    elapsed = Now() - start;
  } while (elapsed < 3.0);

  std::printf("%s: %zu packets a pass (%.0f%% FU, %.1f%% aggregation, %.0f bytes average), "
              "%zu units\n",
              name, packets.size(), 100.0 * fragments / packets.size(),
              100.0 * aggregates / packets.size(), double(payloadBytes) / packets.size(),
              units.size());
  std::printf("%s: %.2f million packets/s on one core, %.0f MB/s of payload, %zu units out\n",
              name, pushed / elapsed / 1e6, double(payloadBytes) * pass / elapsed / 1e6, emitted);
  if (emitted + 1 < size_t(pass) * units.size()) {
    std::fprintf(stderr, "%s: only %zu of %zu units came out\n", name, emitted,
                 size_t(pass) * units.size());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  std::printf("target: over 2 million packets/s (H.264)\n");
  bool ok = Run(testutil::TestCodec::H264, "H.264");
  ok = Run(testutil::TestCodec::H265, "H.265") && ok;
  return ok ? 0 : 1;
}

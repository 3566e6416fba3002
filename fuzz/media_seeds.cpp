// Seeds for the audio and recording fuzz targets from real media made now:
// camera audio encoded by ffmpeg (G.711, L16, AAC), cut into the targets'
// input formats, and recordings written by our own segment writer from
// ffmpeg's H.264 and AAC. One file per seed: <folder>/<target>/<name>.
//   fuzz_media_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/adts.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/test_media.h"

namespace {

using testutil::Bytes;

std::filesystem::path g_root;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = g_root / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}

void PutU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}

// Raw camera audio made by ffmpeg: a tone with a pause, in the given format.
bool MakeAudio(const std::string& format, int rate, int channels, double seconds, const std::string& path,
               Bytes& out) {
  std::string expr = "0.3*sin(2*PI*700*t)*lt(mod(t\\,0.5)\\,0.3)";
  std::string all = expr;
  for (int c = 1; c < channels; ++c) all += "|" + expr;
  const auto made = testutil::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "aevalsrc=" + all + ":s=" + std::to_string(rate) + ":d=" +
                                              std::to_string(seconds),
                                          "-f", format, path});
  if (made.exitCode != 0) {
    std::fprintf(stderr, "ffmpeg: %s\n", made.output.c_str());
    return false;
  }
  const std::string data = testutil::ReadFile(path);
  out.assign(data.begin(), data.end());
  return true;
}

// The transcoder target's input: the SDP, then pushes of packets, with a
// loss, a jump, a flush and a reset on the way.
Bytes TranscoderInput(const std::string& sdp, const std::vector<Bytes>& payloads, uint32_t step) {
  Bytes in;
  PutU16(in, static_cast<uint32_t>(sdp.size()));
  in.insert(in.end(), sdp.begin(), sdp.end());
  for (size_t i = 0; i < payloads.size(); ++i) {
    uint8_t command = 1;  // a push with the marker
    uint32_t thisStep = i == 0 ? 0 : step;
    if (i == payloads.size() / 4) command |= 2;                // a loss before it
    if (i == payloads.size() / 2) thisStep = step * 3;         // a gap
    if (i == payloads.size() * 3 / 4) in.push_back(220);       // a flush
    if (i == payloads.size() - 2) in.push_back(255);           // reset and open again
    in.push_back(command);
    PutU16(in, static_cast<uint32_t>(payloads[i].size()));
    PutU16(in, thisStep);
    in.insert(in.end(), payloads[i].begin(), payloads[i].end());
  }
  in.push_back(210);
  return in;
}

std::vector<Bytes> Cut(const Bytes& data, size_t bytes, size_t limitPackets) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + bytes <= data.size() && out.size() < limitPackets; at += bytes) {
    out.emplace_back(data.begin() + at, data.begin() + at + bytes);
  }
  return out;
}

bool AudioSeeds(const testutil::TempDir& dir) {
  struct Pcm {
    const char* name;
    const char* format;
    const char* rtpmap;
    int rate, channels, bytesPerSample;
  } pcms[] = {
      {"pcma", "alaw", "8 PCMA/8000", 8000, 1, 1},
      {"pcmu", "mulaw", "0 PCMU/8000", 8000, 1, 1},
      {"l16_16000_stereo", "s16be", "97 L16/16000/2", 16000, 2, 2},
      {"l16_44100", "s16be", "97 L16/44100", 44100, 1, 2},
  };
  for (const Pcm& p : pcms) {
    Bytes raw;
    if (!MakeAudio(p.format, p.rate, p.channels, 1.2, dir.File(p.name), raw)) return false;
    const std::string pt = std::string(p.rtpmap).substr(0, std::string(p.rtpmap).find(' '));
    const std::string sdp = "v=0\r\ns=camera\r\nt=0 0\r\nm=audio 0 RTP/AVP " + pt + "\r\na=rtpmap:" + p.rtpmap +
                            "\r\n";
    const size_t frames = static_cast<size_t>(p.rate / 50);  // 20 ms packets
    const size_t bytes = frames * p.channels * p.bytesPerSample;
    Seed("audio_transcoder_fuzz", p.name, TranscoderInput(sdp, Cut(raw, bytes, 30), static_cast<uint32_t>(frames)));
    // The resampler: the camera's rate to the encoder's, the samples in pieces.
    Bytes r;
    PutU32(r, static_cast<uint32_t>(p.rate + 1000));
    PutU32(r, static_cast<uint32_t>((p.rate % 11025 == 0 ? 44100 : 48000) + 1000));
    r.push_back(static_cast<uint8_t>(p.channels));
    const size_t frameBytes = 2u * p.channels;
    for (size_t at = 0, piece = 0; at + frameBytes <= raw.size() && r.size() < 30000; ++piece) {
      size_t n = std::min<size_t>((raw.size() - at) / frameBytes, piece % 3 == 0 ? 1 : 160 + piece * 7);
      PutU16(r, static_cast<uint32_t>(n));
      // L16 is big-endian on the wire; the resampler takes native samples:
      // any bytes will do for it.
      r.insert(r.end(), raw.begin() + at, raw.begin() + at + n * frameBytes);
      at += n * frameBytes;
      if (piece == 5) r.push_back(0xFF);  // a restart
    }
    Seed("resampler_fuzz", p.name, r);
  }

  // AAC from ffmpeg: RFC 3640 AAC-hbr payloads of one, three and fragmented units.
  std::string error;
  const std::string adtsPath = dir.File("tone.aac");
  if (!testutil::MakeAdtsAac(48000, 2, 1.0, adtsPath, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const std::string adts = testutil::ReadFile(adtsPath);
  const std::vector<Bytes> units = testutil::SplitAdtsFrames(Bytes(adts.begin(), adts.end()));
  if (units.empty()) return false;
  const Bytes& h = units.front();
  const uint32_t objectType = (h[2] >> 6) + 1u, index = (h[2] >> 2) & 0xF,
                 channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
  const uint32_t asc = objectType << 11 | index << 7 | channels << 3;
  char config[8];
  std::snprintf(config, sizeof config, "%04X", asc);
  const std::string sdp = std::string("v=0\r\ns=camera\r\nt=0 0\r\nm=audio 0 RTP/AVP 97\r\n") +
                          "a=rtpmap:97 MPEG4-GENERIC/48000/2\r\na=fmtp:97 streamtype=5;profile-level-id=15;"
                          "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=" +
                          config + "\r\n";
  std::vector<Bytes> payloads;
  for (size_t i = 0; i < units.size() && payloads.size() < 30; ++i) {
    const Bytes raw(units[i].begin() + 7, units[i].end());
    const size_t n = raw.size();
    if (i % 5 == 4) {  // one unit in two fragments
      for (int part = 0; part < 2; ++part) {
        Bytes p = {0x00, 0x10, static_cast<uint8_t>(n >> 5), static_cast<uint8_t>((n & 0x1F) << 3)};
        p.insert(p.end(), raw.begin() + (part ? n / 2 : 0), part ? raw.end() : raw.begin() + n / 2);
        payloads.push_back(p);
      }
      continue;
    }
    Bytes p = {0x00, 0x10, static_cast<uint8_t>(n >> 5), static_cast<uint8_t>((n & 0x1F) << 3)};
    p.insert(p.end(), raw.begin(), raw.end());
    payloads.push_back(p);
    if (i == 2) Seed("audio_parsers_fuzz", "hbr_one_unit", [&] {
        Bytes s = {13, 3, 3, 0, 0, 0, 0, 0};
        s.insert(s.end(), p.begin(), p.end());
        return s;
      }());
  }
  Seed("audio_transcoder_fuzz", "aac_hbr", TranscoderInput(sdp, payloads, 1024));

  // The parsers: the AudioSpecificConfig (SBR and explicit rates too), an
  // ADTS frame, and fmtp-like numbers behind layouts of many widths.
  const Bytes ascBytes = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
  Seed("audio_parsers_fuzz", "asc_from_ffmpeg", Bytes{13, 3, 3, 0, 0, 0, 0, 0, ascBytes[0], ascBytes[1]});
  Seed("audio_parsers_fuzz", "asc_sbr", Bytes{16, 3, 3, 0, 0, 0, 0, 0, 0x2B, 0x11, 0x88});
  Seed("audio_parsers_fuzz", "asc_explicit_rate", Bytes{13, 3, 3, 0, 0, 0, 0, 0, 0x17, 0x80, 0x5D, 0xC0, 0x10});
  Bytes frame = {6, 2, 2, 8, 8, 1, 2, 4};
  frame.insert(frame.end(), units[1].begin(), units[1].end());
  Seed("audio_parsers_fuzz", "adts_frame", frame);
  Seed("audio_parsers_fuzz", "fmtp_text", Bytes{1, 0, 0, 0, 0, 0, 0, 0, ' ', '-', '1', '3', 'x'});
  Seed("audio_parsers_fuzz", "lbr_two_units", Bytes{6, 2, 2, 0, 0, 0, 0, 0, 0x00, 0x10, 0x08, 0x0C, 1, 2, 3});
  Seed("audio_parsers_fuzz", "wide_fields",
       Bytes{32, 32, 32, 32, 32, 1, 32, 32, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0});
  return true;
}

// A recording's bytes behind the clip target's 13-byte header.
Bytes ClipInput(uint8_t split, int32_t fromMs, uint32_t lengthMs, uint32_t secondStartMs, const Bytes& files) {
  Bytes in = {split};
  PutU32(in, static_cast<uint32_t>(fromMs));
  PutU32(in, lengthMs);
  PutU32(in, secondStartMs);
  in.insert(in.end(), files.begin(), files.end());
  return in;
}

bool RecordingSeeds(const testutil::TempDir& dir) {
  testutil::EncodeSpec spec;
  spec.width = 160;
  spec.height = 96;
  spec.seconds = 2.0;
  spec.gop = 10;
  spec.bitrateKbps = 60;
  Bytes h264;
  std::string error;
  if (!testutil::LoadTestStream(spec, h264, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const std::string aacPath = dir.File("rec.aac");
  if (!testutil::MakeAdtsAac(48000, 1, 2.0, aacPath, error, 24)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const std::string aac = testutil::ReadFile(aacPath);
  struct Kind {
    const char* name;
    bool real;
    bool audio;
    int segmentSeconds;
  } kinds[] = {{"h264_aac", true, true, 3600},
               {"h264_aac_two_files", true, true, 1},
               {"synthetic_no_audio", false, false, 3600}};
  for (const Kind& k : kinds) {
    testutil::RecordingPlan plan;
    const std::string folder = dir.File(k.name);
    plan.pattern = rtsp::Utf8ToWide(folder) + L"/cam_%Y%m%d_%H%M%S.ts";
    plan.segmentSeconds = k.segmentSeconds;
    plan.video = k.real ? testutil::FramesOf(testutil::TestCodec::H264, h264) : testutil::SyntheticVideo(10, 600, 90);
    plan.startUs = 1767323400LL * 1000000;  // 2026-01-02 03:10 UTC
    plan.frames = 50;
    if (k.audio) plan.audio = testutil::SplitAdtsFrames(Bytes(aac.begin(), aac.end()));
    std::vector<std::wstring> files;
    if (!testutil::WriteRecordings(plan, &files, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    Bytes all;
    size_t firstSize = 0;
    for (const std::wstring& f : files) {
      const std::string bytes = testutil::ReadFile(rtsp::WideToUtf8(f));
      if (all.empty()) firstSize = bytes.size();
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    if (all.size() > 65000) all.resize(65000 / 188 * 188);  // within the runs' largest input
    const uint8_t split = files.size() > 1 && !all.empty() ? static_cast<uint8_t>(firstSize * 256 / all.size()) : 0;
    Seed("clip_extract_fuzz", std::string(k.name) + "_middle", ClipInput(split, 300, 800, 1000, all));
    Seed("clip_extract_fuzz", std::string(k.name) + "_all", ClipInput(split, -1000, 10000, 1000, all));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_media_seeds <folder>\n");
    return 2;
  }
  g_root = argv[1];
  if (!testutil::HaveProgram("ffmpeg")) {
    std::fprintf(stderr, "fuzz_media_seeds: ffmpeg is missing, no media seeds\n");
    return 1;
  }
  testutil::TempDir dir;
  const bool audio = AudioSeeds(dir);
  const bool recordings = RecordingSeeds(dir);
  return audio && recordings ? 0 : 1;
}

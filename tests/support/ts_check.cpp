#include "tests/support/ts_check.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/support/process.h"

namespace testutil {

namespace {

// Rows of ffprobe's flat writer: "streams.stream.0.codec_name="h264"". Only
// the given top-level list counts: mpegts files list their streams once more
// as "programs.program.0.streams.stream.0...".
std::vector<std::map<std::string, std::string>> ParseFlat(const std::string& text,
                                                          const std::string& prefix) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t dot = line.find('.', prefix.size());
    const size_t eq = line.find('=', prefix.size());
    if (dot == std::string::npos || eq == std::string::npos || dot > eq) continue;
    const size_t row = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (rows.size() <= row) rows.resize(row + 1);
    rows[row][line.substr(dot + 1, eq - dot - 1)] = value;
  }
  return rows;
}

bool ToInt(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

const TsStreamSummary* TsCheckResult::Stream(const std::string& codecType) const {
  for (const auto& s : streams) {
    if (s.codecType == codecType) return &s;
  }
  return nullptr;
}

std::string FfmpegDecodeErrors(const std::string& path, int* exitCode, bool ownTimeBase) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", path};
  if (ownTimeBase) argv.insert(argv.end(), {"-enc_time_base", "-1"});
  argv.insert(argv.end(), {"-f", "null", "-"});
  CommandResult r = RunCommand(argv, 300);
  if (exitCode) *exitCode = r.exitCode;
  return r.output;
}

namespace {

void ReadStreams(const std::string& output, std::vector<TsStreamSummary>& streams) {
  streams.clear();
  for (auto& row : ParseFlat(output, "streams.stream.")) {
    if (!row.count("index")) continue;
    TsStreamSummary s;
    int64_t v = 0;
    if (ToInt(row["index"], v)) s.index = static_cast<int>(v);
    s.codecName = row["codec_name"];
    s.codecType = row["codec_type"];
    if (ToInt(row["nb_read_frames"], v)) s.decodedFrames = v;
    streams.push_back(std::move(s));
  }
}

void ReadPackets(const std::string& output, std::vector<TsStreamSummary>& streams) {
  for (auto& row : ParseFlat(output, "packets.packet.")) {
    int64_t index = -1, pts = 0;
    if (!ToInt(row["stream_index"], index)) continue;
    for (auto& s : streams) {
      if (s.index != index) continue;
      ++s.packets;
      if (row["flags"].find('K') != std::string::npos) ++s.keyPackets;
      // A packet without a PTS shows as N/A; keep it visible as a minimum.
      s.pts.push_back(ToInt(row["pts"], pts) ? pts : INT64_MIN);
    }
  }
}

std::vector<std::string> ReadContinuityErrors(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Continuity check failed") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

bool ToolsPresent() {
  static const bool present = HaveProgram("ffmpeg") && HaveProgram("ffprobe");
  return present;
}

}  // namespace

bool ProbeStreams(const std::string& path, std::vector<TsStreamSummary>& streams,
                  std::string& error) {
  CommandResult r = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=index,codec_name,codec_type,nb_read_frames", "-of", "flat",
                                path},
                               300);
  if (r.exitCode != 0) {
    error = "ffprobe failed (" + std::to_string(r.exitCode) + "): " + r.output;
    return false;
  }
  ReadStreams(r.output, streams);
  return true;
}

bool ProbePackets(const std::string& path, std::vector<TsStreamSummary>& streams,
                  std::string& error) {
  CommandResult r = RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                "packet=stream_index,pts,flags", "-of", "flat", path},
                               300);
  if (r.exitCode != 0) {
    error = "ffprobe failed (" + std::to_string(r.exitCode) + "): " + r.output;
    return false;
  }
  ReadPackets(r.output, streams);
  return true;
}

std::vector<std::string> ContinuityErrors(const std::string& path) {
  // -count_packets makes ffprobe read the whole file, not only its start.
  CommandResult r = RunCommand({"ffprobe", "-v", "debug", "-count_packets", "-show_entries",
                                "stream=nb_read_packets", "-of", "flat", path},
                               300);
  return ReadContinuityErrors(r.output);
}

std::vector<TsPesInfo> ListPes(const std::string& path) {
  const std::string data = ReadFile(path);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  std::vector<TsPesInfo> list;
  std::map<int, size_t> open;  // pid -> index of its PES being read
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    const uint8_t* p = bytes + at;
    if (p[0] != 0x47) break;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0 || pid == 0x1000) continue;
    const bool start = (p[1] & 0x40) != 0;
    const int control = (p[3] >> 4) & 3;
    size_t payload = 4;
    bool randomAccess = false;
    if (control & 2) {
      if (p[4] > 0) randomAccess = (p[5] & 0x40) != 0;
      payload = 5 + p[4];
    }
    if (!(control & 1) || payload >= 188) continue;
    if (start) {
      const uint8_t* h = p + payload;
      TsPesInfo info;
      info.pid = pid;
      info.randomAccess = randomAccess;
      auto timeAt = [](const uint8_t* t) {
        return (int64_t(t[0] & 0x0E) << 29) | (int64_t(t[1]) << 22) |
               (int64_t(t[2] & 0xFE) << 14) | (int64_t(t[3]) << 7) | (t[4] >> 1);
      };
      if (h[7] & 0x80) info.pts = timeAt(h + 9);
      info.dts = (h[7] & 0xC0) == 0xC0 ? timeAt(h + 14) : info.pts;
      info.headerBytes = 9 + h[8];
      info.payloadBytes = 188 - payload - (9 + h[8]);
      open[pid] = list.size();
      list.push_back(info);
    } else if (open.count(pid)) {
      list[open[pid]].payloadBytes += 188 - payload;
    }
  }
  return list;
}

TsCheckResult CheckTs(const std::string& path, bool ownTimeBase) {
  TsCheckResult result;
  if (!ToolsPresent()) {
    result.toolError = "ffmpeg/ffprobe not found (scripts/install-deps.sh installs them)";
    return result;
  }
  result.decodeErrors = FfmpegDecodeErrors(path, &result.decodeExitCode, ownTimeBase);
  // One ffprobe pass over the whole file gives the streams with their decoded
  // frame counts, every packet, and (at debug level) continuity faults.
  CommandResult r = RunCommand({"ffprobe", "-v", "debug", "-count_frames", "-show_entries",
                                "stream=index,codec_name,codec_type,nb_read_frames:"
                                "packet=stream_index,pts,flags",
                                "-of", "flat", path},
                               300);
  if (r.exitCode != 0) {
    result.toolError = "ffprobe failed (" + std::to_string(r.exitCode) + "): " + r.output;
    return result;
  }
  ReadStreams(r.output, result.streams);
  ReadPackets(r.output, result.streams);
  result.continuityErrors = ReadContinuityErrors(r.output);
  result.toolsRan = true;
  return result;
}

::testing::AssertionResult TsFileMatches(const std::string& path, const TsExpectation& expected) {
  return TsFileMatches(CheckTs(path), path, expected);
}

::testing::AssertionResult TsFileMatches(const TsCheckResult& r, const std::string& path,
                                         const TsExpectation& expected) {
  std::ostringstream problems;
  if (!r.toolsRan) {
    return ::testing::AssertionFailure() << path << ": " << r.toolError;
  }
  if (!expected.allowDecodeErrors && (!r.decodeErrors.empty() || r.decodeExitCode != 0)) {
    problems << "\n  ffmpeg -v error (exit " << r.decodeExitCode << "): " << r.decodeErrors;
  }
  if (!r.continuityErrors.empty()) {
    problems << "\n  " << r.continuityErrors.size() << " continuity errors, first: "
             << r.continuityErrors.front();
  }
  const size_t wantStreams = expected.audioCodec.empty() ? 1 : 2;
  if (r.streams.size() != wantStreams) {
    problems << "\n  " << r.streams.size() << " streams, expected " << wantStreams;
  }
  auto checkStream = [&](const char* type, const std::string& codec, int64_t frames,
                         int64_t keys) {
    const TsStreamSummary* s = r.Stream(type);
    if (!s) {
      problems << "\n  no " << type << " stream";
      return;
    }
    if (s->codecName != codec) {
      problems << "\n  " << type << " codec " << s->codecName << ", expected " << codec;
    }
    if (frames >= 0 && s->packets != frames) {
      problems << "\n  " << type << " packets " << s->packets << ", expected " << frames;
    }
    // ffprobe gives no count for a stream without packets.
    const int64_t decoded = frames == 0 && s->decodedFrames < 0 ? 0 : s->decodedFrames;
    if (frames >= 0 && !expected.allowDecodeErrors && decoded != frames) {
      problems << "\n  " << type << " decoded frames " << s->decodedFrames << ", expected "
               << frames;
    }
    if (keys >= 0 && s->keyPackets != keys) {
      problems << "\n  " << type << " key frames " << s->keyPackets << ", expected " << keys;
    }
    for (size_t i = 1; i < s->pts.size(); ++i) {
      if (s->pts[i] <= s->pts[i - 1]) {
        problems << "\n  " << type << " PTS not rising at packet " << i << ": " << s->pts[i - 1]
                 << " then " << s->pts[i];
        break;
      }
    }
  };
  checkStream("video", expected.videoCodec, expected.videoFrames, expected.keyFrames);
  if (!expected.audioCodec.empty()) {
    checkStream("audio", expected.audioCodec, expected.audioFrames, -1);
  }
  const std::string text = problems.str();
  if (text.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << ":" << text;
}

}  // namespace testutil

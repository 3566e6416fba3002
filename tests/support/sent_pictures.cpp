#include "tests/support/sent_pictures.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "tests/support/process.h"

namespace testutil {

namespace {

// The fingerprint of a NAL unit, header included, trailing zero bytes left
// out (an Annex B stream may carry them before a four-byte start code): its
// CRC-32 (zlib's) in the high 32 bits, its length in the low ones.
uint64_t NalPrint(const uint8_t* data, size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  uint32_t crc = 0xFFFFFFFFu;  // zlib's CRC-32, bit by bit: a test reads a few MB
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return (static_cast<uint64_t>(~crc) << 32) | static_cast<uint32_t>(size);
}

}  // namespace

bool ReadSentLog(const std::string& path, SentLog& log, std::string& error) {
  log = SentLog();
  std::istringstream in(ReadFile(path));
  std::string line;
  uint32_t lastRaw = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "play") {
      int64_t us = 0;
      if (fields >> us) log.playsUs.push_back(us);
      continue;
    }
    if (kind != "pic") continue;
    uint32_t raw = 0;
    int key = 0;
    std::string print;
    SentPicture p;
    // The camera may be killed in the middle of a line: a short last line is left out.
    if (!(fields >> raw >> key >> print >> p.sentUs)) continue;
    p.rtpTime = log.pictures.empty() ? raw
                                     : log.pictures.back().rtpTime +
                                           static_cast<int32_t>(raw - lastRaw);
    lastRaw = raw;
    p.key = key != 0;
    p.print = std::strtoull(print.c_str(), nullptr, 16);
    log.pictures.push_back(p);
  }
  if (log.pictures.empty()) {
    error = "the camera logged no picture in " + path;
    return false;
  }
  return true;
}

namespace {

bool IsHexDumpLine(const std::string& line) {
  if (line.size() < 12 || line[8] != ':' || line[9] != ' ') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  return true;
}

// ffprobe's hex dump: "00000010: 067e 7c05 ...  <text>"; the hex columns
// are 10 to 48, the text begins at 51.
void AppendHexDump(const std::string& line, std::vector<uint8_t>& bytes) {
  const std::string hex = line.substr(10, 39);
  int high = -1;
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
}

bool IsSlice(uint8_t header, bool h265) {
  if (h265) return ((header >> 1) & 0x3F) < 32;
  const int type = header & 0x1F;
  return type >= 1 && type <= 5;
}

}  // namespace

uint64_t AccessUnitPrint(const uint8_t* au, size_t size, bool h265) {
  std::vector<size_t> starts;  // first byte after each start code
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  uint64_t print = 0;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t begin = starts[n];
    const size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
    if (begin < end && IsSlice(au[begin], h265)) print = NalPrint(au + begin, end - begin);
  }
  return print;
}

bool ReadWrittenPictures(const std::string& path, bool h265,
                         std::vector<WrittenPicture>& pictures, std::string& error) {
  pictures.clear();
  const CommandResult r =
      RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                  "packet=pts,dts,flags,data", "-show_data", path},
                 300);
  if (r.exitCode != 0) {
    error = "ffprobe failed (" + std::to_string(r.exitCode) + ") on " + path + ": " + r.output;
    return false;
  }
  std::istringstream in(r.output);
  std::string line;
  WrittenPicture p;
  std::vector<uint8_t> data;
  while (std::getline(in, line)) {
    if (line == "[PACKET]") {
      p = WrittenPicture();
      data.clear();
    } else if (line == "[/PACKET]") {
      p.print = AccessUnitPrint(data.data(), data.size(), h265);
      pictures.push_back(p);
    } else if (IsHexDumpLine(line)) {
      AppendHexDump(line, data);
    } else if (line.rfind("pts=", 0) == 0) {
      p.pts = line == "pts=N/A" ? -1 : std::strtoll(line.c_str() + 4, nullptr, 10);
    } else if (line.rfind("dts=", 0) == 0) {
      p.dts = line == "dts=N/A" ? -1 : std::strtoll(line.c_str() + 4, nullptr, 10);
    } else if (line.rfind("flags=", 0) == 0) {
      p.key = line.size() > 6 && line[6] == 'K';
    }
  }
  if (pictures.empty()) {
    error = "ffprobe found no video packet in " + path;
    return false;
  }
  return true;
}

}  // namespace testutil

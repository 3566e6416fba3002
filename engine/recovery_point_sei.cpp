#include "engine/recovery_point_sei.h"

#include <vector>

namespace rtsp {

namespace {

constexpr int kRecoveryPointPayload = 6;
// Messages in front of a recovery point are small (buffering period, picture
// timing); a long user-data message first is read no further than this.
constexpr size_t kMaxScannedBytes = 4096;

// Reads sei_message() sizes: a run of 0xFF bytes plus the last byte.
bool ReadSeiNumber(const std::vector<uint8_t>& rbsp, size_t& at, size_t& value) {
  value = 0;
  while (at < rbsp.size()) {
    const uint8_t byte = rbsp[at++];
    value += byte;
    if (byte != 0xFF) return true;
  }
  return false;
}

}  // namespace

bool HasRecoveryPointSei(const uint8_t* nal, size_t size, bool h265) {
  const size_t header = h265 ? 2 : 1;
  if (size <= header) return false;
  const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
  if (type != (h265 ? 39 : 6)) return false;
  // The payload sizes count RBSP bytes, so emulation prevention bytes
  // (00 00 03) are taken out first.
  std::vector<uint8_t> rbsp;
  const size_t end = size - header > kMaxScannedBytes ? header + kMaxScannedBytes : size;
  rbsp.reserve(end - header);
  int zeros = 0;
  for (size_t i = header; i < end; ++i) {
    const uint8_t byte = nal[i];
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    rbsp.push_back(byte);
  }
  size_t at = 0;
  // Messages follow each other until the trailing bits (0x80).
  while (at < rbsp.size() && rbsp[at] != 0x80) {
    size_t payloadType = 0, payloadSize = 0;
    if (!ReadSeiNumber(rbsp, at, payloadType) || !ReadSeiNumber(rbsp, at, payloadSize)) return false;
    if (payloadType == kRecoveryPointPayload) return payloadSize > 0 && at < rbsp.size();
    if (payloadSize > rbsp.size() - at) return false;
    at += payloadSize;
  }
  return false;
}

}  // namespace rtsp

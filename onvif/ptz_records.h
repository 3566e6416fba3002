// What the PTZ operations hand to the PTZ controller of a preview window.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct PtzInfo {
  bool available = false;  // a profile with a PTZ configuration and a pan/tilt space
  bool continuous = false;
  bool relative = false;
  bool absolute = false;
  bool zoom = false;
  bool homeSupported = false;
  int32_t maxPresets = 0;
  std::string profileToken;
  std::string nodeToken;
  std::string nodeName;
};

struct PtzPreset {
  std::string token;  // never empty
  std::string name;   // may be empty
};

// The camera's numbers as reported; valid once a position was read.
struct PtzPosition {
  bool valid = false;
  float pan = 0;
  float tilt = 0;
  float zoom = 0;
};

}  // namespace rtsp

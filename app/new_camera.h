// The settings a camera the user adds starts with: a numbered default that
// belongs to no other camera, in the list or on disk.
#pragma once

#include <functional>
#include <vector>

#include "foundation/camera_config.h"

// MakeDefaultCamera(n) for the lowest n from 1 whose name no camera has,
// whose recording folder no camera's pattern uses, and whose own pattern
// finds no recordings (holdsRecordings is asked only about a candidate free
// of the first two): a removed camera's files stay behind it, and a new
// camera given its folder and pattern would take them for its own in clips
// and in the cleanup. The user may still choose any folder.
rtsp::CameraConfig MakeNewCamera(const std::vector<rtsp::CameraConfig>& cameras,
                                 const std::function<bool(const rtsp::CameraConfig& candidate)>& holdsRecordings);

// MakeNewCamera with the recording scan on a thread of its own, for the GUI
// thread: the windows keep painting while it looks (no input reaches them),
// and a disk that has not answered within timeoutMs is not waited for any
// longer: the candidate being looked at is taken.
rtsp::CameraConfig ProposeNewCamera(const std::vector<rtsp::CameraConfig>& cameras, int timeoutMs);

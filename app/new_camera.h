// The settings a camera the user adds starts with: a numbered default that
// belongs to no other camera, in the list or on disk.
//
// A candidate number is proposed with its default folder only when that
// folder is known to hold none of its pattern's recordings: a removed
// camera's files stay behind it, and a new camera given its folder and
// pattern would take them for its own in clips and in the cleanup. What a
// look at the folder cannot tell (it failed, or the disk did not answer in
// time) is not guessed: the candidate comes with its name and no folder, and
// the dialog asks the user for one and says why.
//
// A proposal never carries the example account of the first start's camera
// (USER:PASSWORD): its address is empty, so the password field is too, and
// the user types the camera's own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "foundation/camera_config.h"

// What a look at a candidate's recording folder found.
enum class FolderLook {
  kFree,             // looked at to the end: no recording of its pattern (or no folder yet)
  kHoldsRecordings,  // a recording of the candidate's own pattern is there
  kUnknown,          // the folder could not be read, or the look was stopped
};

// Looks at candidate's folder; a set stop ends it early with kUnknown.
using FolderLookFunction = std::function<FolderLook(const rtsp::CameraConfig& candidate, const std::atomic<bool>& stop)>;

// The look on disk: the candidate's pattern's recordings, listed as the
// cleanup lists them.
FolderLook LookForRecordings(const rtsp::CameraConfig& candidate, const std::atomic<bool>& stop);

// A new camera as proposed to the user.
struct NewCameraProposal {
  rtsp::CameraConfig camera;
  // Not empty when camera has no folder (output empty): the folder its
  // number records into by default, which could not be looked into.
  std::wstring unknownFolder;
  // Above 0 when that look did not end within these milliseconds (else the
  // folder could not be read).
  int lookTimedOutMs = 0;

  bool operator==(const NewCameraProposal&) const = default;
};

// MakeDefaultCamera(n), with the address "rtsp://", for the lowest n from 1
// whose name no camera has, whose recording folder no camera's pattern uses,
// and whose folder look does not find recordings (look is asked only about a
// candidate free of the first two). A look of kUnknown ends the search
// there: that candidate, without a folder (output empty).
NewCameraProposal MakeNewCamera(const std::vector<rtsp::CameraConfig>& cameras,
                                const std::function<FolderLook(const rtsp::CameraConfig& candidate)>& look);

// MakeNewCamera with the looks on a thread of their own, for the GUI thread:
// the windows keep painting while it looks (no input reaches them). A look
// that has not ended within timeoutMs is not waited for: the candidate it
// was looking at is proposed without a folder, and the look is stopped and
// left to end on its own.
NewCameraProposal ProposeNewCamera(const std::vector<rtsp::CameraConfig>& cameras, int timeoutMs,
                                   const FolderLookFunction& look = LookForRecordings);

// What the camera settings dialog says under its empty "Save to" for a
// proposal without a folder (UTF-8, UI language); empty when it has one.
std::string NoFolderNote(const NewCameraProposal& proposal);

// Replies of a scripted RTSP camera that asks for an account (Digest or
// Basic only) and has a few stream paths; for the camera search's tests.
#pragma once

#include <set>
#include <string>

#include "tests/support/rtsp_script_server.h"

namespace testutil {

enum class CameraAuth { kNone, kDigest, kBasic };

// DESCRIBE of a listed path with the right account: 200 with an H.264 SDP;
// an unlisted path: 404; a missing or wrong account: 401 with the challenge.
RtspScriptServer::Handler AuthCameraHandler(CameraAuth auth, const std::string& user, const std::string& password,
                                            const std::set<std::string>& paths);

}  // namespace testutil

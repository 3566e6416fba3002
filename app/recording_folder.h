// The folder a camera records into now, and opening it for the user.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class FolderOpener;
class QWidget;

// The folder part of the camera's file pattern expanded for the time, with a
// typed "\" taken as "/" as the recorder takes it; empty when the pattern
// names no folder.
QString RecordingFolder(const std::wstring& outputPattern, int64_t unixUs);
// Opens the camera's current recording folder in the desktop's file manager
// (FolderOpener): a folder that does not exist yet (the recorder makes it
// with the first file) gets message 20161 instead, a desktop that cannot show
// folders message 20220. Nothing for a pattern without a folder. The opener
// started, if any.
FolderOpener* ShowRecordingFolder(QWidget* parent, const std::wstring& outputPattern);

// The clip file being written: created new (never over an existing file) and
// deleted again unless the extraction completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtsp {

class ClipOutputFile {
 public:
  ClipOutputFile() = default;
  // Closes the file and, unless keep is set, deletes it.
  ~ClipOutputFile();
  ClipOutputFile(const ClipOutputFile&) = delete;
  ClipOutputFile& operator=(const ClipOutputFile&) = delete;

  // Makes the parent folders and creates the file; an existing file or a link
  // at that name is an error (61080), never opened.
  bool Create(const std::wstring& path, std::string& error);
  // Writes everything, in calls of at most 16 MiB; 61082 on failure.
  bool Write(const uint8_t* data, size_t size, std::string& error);
  // Closes the file, reporting a failed close (61082), and keeps it.
  bool Finish(std::string& error);

  const std::wstring& path() const { return path_; }
  bool keep = false;

 private:
  int fd_ = -1;
  std::wstring path_;
};

}  // namespace rtsp

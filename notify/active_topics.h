// Which event topics of a camera are currently on. A camera may invent a new
// topic for every message, so the map is capped: when full, an inactive entry
// goes first (the one heard from longest ago), else the oldest active one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace rtsp {

struct ActiveTopic {
  bool active = false;
  int64_t lastArrivalUs = 0;
};

class ActiveTopics {
 public:
  static constexpr size_t kDefaultCapacity = 256;

  explicit ActiveTopics(size_t capacity = kDefaultCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The entry of key, made inactive when missing (dropping another when full).
  ActiveTopic& Get(const std::string& key);
  const ActiveTopic* Find(const std::string& key) const;
  size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  void DropOne();

  size_t capacity_;
  std::map<std::string, ActiveTopic> entries_;
};

}  // namespace rtsp

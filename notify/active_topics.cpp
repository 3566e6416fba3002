#include "notify/active_topics.h"

namespace rtsp {

ActiveTopic& ActiveTopics::Get(const std::string& key) {
  auto found = entries_.find(key);
  if (found != entries_.end()) return found->second;
  if (entries_.size() >= capacity_) DropOne();
  return entries_[key];
}

const ActiveTopic* ActiveTopics::Find(const std::string& key) const {
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

void ActiveTopics::DropOne() {
  // A linear pass only when the map is full: at most a few hundred entries.
  auto victim = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (victim == entries_.end()) {
      victim = it;
      continue;
    }
    const bool better = (it->second.active != victim->second.active)
                            ? !it->second.active
                            : it->second.lastArrivalUs < victim->second.lastArrivalUs;
    if (better) victim = it;
  }
  if (victim != entries_.end()) entries_.erase(victim);
}

}  // namespace rtsp

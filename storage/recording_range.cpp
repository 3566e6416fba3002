#include "storage/recording_range.h"

#include <algorithm>
#include <climits>
#include <regex>

#include "foundation/message_texts.h"
#include "foundation/name_instant.h"
#include "foundation/text.h"
#include "storage/recording_pattern.h"
#include "storage/recording_scan.h"

namespace rtsp {

namespace {

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// How far a file's pictures may reach past the next file's first picture:
// older recordings overlap where the clock moved back at a file's start
// (each picture was kept within 3 s of its arrival, so by up to 6 s).
constexpr int64_t kOverlapUs = 10000000;

// How far after its name's instant a file's first picture may lie.
int64_t NameResolutionUs(const std::wstring& letters) {
  if (letters.find(L'S') != std::wstring::npos) return 1000000;
  if (letters.find(L'M') != std::wstring::npos) return 60000000;
  return 3600000000;  // a usable pattern has the hour
}

// Leading decimal digits; an empty capture gives 0.
int CaptureValue(const std::wstring& text) {
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9' || value > 100000000) break;
    value = value * 10 + int(c - L'0');
  }
  return value;
}

}  // namespace

bool FindRecordingsForRange(const std::wstring& pattern, int64_t fromUs, int64_t toUs,
                            std::vector<RecordingSpan>& spans, std::string& error) {
  return FindRecordingsForRange(pattern, fromUs, toUs, spans, nullptr, error);
}

bool FindRecordingsForRange(const std::wstring& pattern, int64_t fromUs, int64_t toUs,
                            std::vector<RecordingSpan>& spans, const std::atomic<bool>* stop,
                            std::string& error) {
  spans.clear();
  std::wstring folder, expression, letters;
  int64_t trial = 0;
  bool usable = PatternToFolderAndRegex(pattern, folder, expression, nullptr, &letters);
  if (usable) {
    std::vector<int> values;
    for (wchar_t letter : letters) {
      switch (letter) {
        case L'Y': values.push_back(2026); break;
        case L'y': values.push_back(26); break;
        case L'd': case L'j': case L'm': values.push_back(1); break;
        default: values.push_back(0); break;
      }
    }
    usable = FieldsToTime(letters, values, trial);
  }
  if (!usable) {
    error = FormatStringUtf8(61219, WideToUtf8(pattern).c_str());
    return false;
  }

  std::vector<CleanupFile> files;
  CollectRecordings({pattern}, files, stop);
  if (Stopped(stop)) {
    error = FormatStringUtf8(61222);
    return false;
  }
  std::wregex compiled;
  try {
    compiled.assign(expression, std::regex::ECMAScript);  // names as Linux spells them
  } catch (const std::regex_error&) {
    error = FormatStringUtf8(61219, WideToUtf8(pattern).c_str());
    return false;
  }
  const size_t skip = folder.size() + (folder.back() == L'/' ? 0 : 1);
  std::vector<RecordingSpan> all;
  for (const CleanupFile& file : files) {
    if (file.path.size() <= skip) continue;
    const std::wstring relative = file.path.substr(skip);
    std::wsmatch match;
    if (!std::regex_match(relative, match, compiled)) continue;
    std::vector<int> values;
    for (size_t i = 1; i < match.size(); ++i) values.push_back(CaptureValue(match[i].str()));
    RecordingSpan span;
    if (!FieldsToTime(letters, values, span.startUs)) continue;
    span.path = file.path;
    span.sizeBytes = file.size;
    all.push_back(std::move(span));
  }
  std::sort(all.begin(), all.end(), [](const RecordingSpan& a, const RecordingSpan& b) {
    return a.startUs != b.startUs ? a.startUs < b.startUs : a.path < b.path;
  });
  const int64_t resolution = NameResolutionUs(letters);
  size_t next = 0;  // the first file named after file k's instant
  for (size_t k = 0; k < all.size(); ++k) {
    while (next < all.size() && all[next].startUs <= all[k].startUs) ++next;
    const int64_t picturesEnd = next < all.size() ? all[next].startUs + resolution + kOverlapUs : INT64_MAX;
    if (all[k].startUs <= toUs && picturesEnd > fromUs) spans.push_back(all[k]);
  }
  if (spans.empty()) {
    error = FormatStringUtf8(61220);
    return false;
  }
  return true;
}

}  // namespace rtsp

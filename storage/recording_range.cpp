#include "storage/recording_range.h"

#include <algorithm>
#include <climits>
#include <regex>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/recording_pattern.h"
#include "storage/recording_scan.h"

namespace rtsp {

namespace {

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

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
  for (size_t k = 0; k < all.size(); ++k) {
    const int64_t nextStart = k + 1 < all.size() ? all[k + 1].startUs : INT64_MAX;
    if (all[k].startUs <= toUs && nextStart > fromUs) spans.push_back(all[k]);
  }
  if (spans.empty()) {
    error = FormatStringUtf8(61220);
    return false;
  }
  return true;
}

}  // namespace rtsp

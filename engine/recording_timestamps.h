// How a recording's 90 kHz time stamps give the instants of its pictures.
//
// The segment writer names a file by its first picture's local time as the
// output pattern writes it (to the second, or only to the minute or hour),
// and counts the file's time stamps from the instant that name stands for
// (NameInstantUs): a time stamp T stands for that instant plus
// T - kRecordingNameTs ticks. A file's first picture therefore has the time
// stamp 1.4 s plus its lag behind the name's instant (under a second for a
// name with seconds, under an hour for one cut to the hour), so a reader
// places every picture at its written time whatever the name cut off, and
// two files named within the same second ("_1") keep their order. The
// instant is a whole second, so the lag is whole ticks, taken from the
// picture's own 90 kHz time: every picture reads back at the tick it was
// written at, and the step between two files is the camera's own.
//
// Recordings made before the lag was written start at 1.4 s whatever their
// first picture's time; read by the same rule they begin at their name's
// instant, as they always were read. A file whose first time stamp lies
// outside what the rule gives (another program's file) is read from its
// first picture, placed at its name's instant.
#pragma once

#include <cstdint>

namespace rtsp {

// The time stamp that stands for a file name's instant.
constexpr int64_t kRecordingNameTs = 126000;
// The largest lag written: a name cut to the hour. A larger one (a pattern
// whose fields skip the hour's minutes, a summer-time hour read back as the
// other one) is not written, and the file starts at 1.4 s as before.
constexpr int64_t kMaxNameLagTicks = int64_t(3600) * 90000;
// How far the first picture's decoding time may lie before its presentation
// time (a stream with B-frames), and so before 1.4 s.
constexpr int64_t kMaxFirstDecodeLeadTicks = 90000;

// The time stamp that stands for the name's instant in a file whose first
// video time stamp (its decoding time) is firstTs.
constexpr int64_t RecordingOriginTs(int64_t firstTs) {
  return firstTs >= kRecordingNameTs - kMaxFirstDecodeLeadTicks &&
                 firstTs <= kRecordingNameTs + kMaxNameLagTicks
             ? kRecordingNameTs
             : firstTs;
}

}  // namespace rtsp

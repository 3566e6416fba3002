// Characters that act on the text around them instead of showing: they end
// a line, reorder what follows, hide themselves or join their neighbours.
// Text from outside (a camera's address, a device's name) must not bring
// them into a window, a settings file or a request line unseen.
#pragma once

namespace rtsp {

// C0 and C1 controls and DEL; every format character (Unicode category Cf:
// the bidirectional marks, embeddings, overrides and isolates, the
// zero-width space, joiners and no-break, the byte-order mark, the soft
// hyphen, the interlinear annotation and tag characters, and the rest, as of
// Unicode 15.1); the line and paragraph separators U+2028 and U+2029. Not
// the visible blanks (U+0020, U+00A0, U+3000).
bool IsControlOrFormatChar(char32_t cp);

}  // namespace rtsp

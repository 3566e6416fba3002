// Reading UTF-8 one character at a time, for code that must know where each
// character begins and ends and which bytes are no UTF-8 at all.
#pragma once

#include <cstddef>
#include <string>

namespace rtsp {

// Decodes one UTF-8 sequence at text[i] and advances i past it. An
// ill-formed one (overlong, a surrogate, past U+10FFFF, cut short, or a byte
// no sequence begins with) gives U+FFFD for its first byte alone, advances i
// by one and clears *wellFormed.
char32_t DecodeUtf8(const std::string& text, size_t& i, bool* wellFormed = nullptr);

}  // namespace rtsp

// printf for message templates, which join sentences: a template that puts a
// full stop after a "%s" ("%s. Retrying in %d seconds...", "%s。") gets an
// argument that may already end its own sentence ("... once there is
// space."). Such an argument keeps its stop and the template's is left out,
// so the line reads "space. Retrying", not "space.. Retrying" (or "。。").
#pragma once

#include <cstdarg>
#include <string>

namespace rtsp {

std::string FormatMessageTemplateV(const char* format, va_list args);
std::string FormatMessageTemplate(const char* format, ...);

}  // namespace rtsp

#include "onvif/search_address_list.h"

#include <linux/neighbour.h>

#include <algorithm>
#include <set>

#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

bool Recent(uint16_t state) {
  return (state & (NUD_PROBE | NUD_DELAY | NUD_STALE | NUD_REACHABLE)) != 0 &&
         (state & (NUD_FAILED | NUD_INCOMPLETE | NUD_PERMANENT | NUD_NOARP)) == 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
    text.replace(p, from.size(), to);
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The end of a range that begins at start: a last part (0-255, same first
// three parts) or a full address; never below the start.
bool ParseRangeEnd(const std::string& text, uint32_t start, uint32_t& last) {
  if (AllDigits(text)) {
    if (text.size() > 3 || std::stoul(text) > 255) return false;
    last = (start & 0xFFFFFF00u) | static_cast<uint32_t>(std::stoul(text));
  } else if (!ParseIPv4(text, last)) {
    return false;
  }
  return last >= start;
}

}  // namespace

const std::vector<uint16_t>& SearchPorts() {
  static const std::vector<uint16_t> ports = {554, 2020, 80, 8000, 8080, 8899};
  return ports;
}

std::vector<std::string> BuildSearchList(const std::vector<LocalIPv4Adapter>& all,
                                         const std::vector<NeighbourRow>& neighbours, std::string& description) {
  description.clear();
  // Adapters with a gateway are the real networks; virtual ones without a
  // gateway (containers, VPN ends) count only when nothing else exists.
  std::vector<LocalIPv4Adapter> adapters;
  const bool anyGateway = std::any_of(all.begin(), all.end(), [](const auto& a) { return a.hasGateway; });
  for (const LocalIPv4Adapter& a : all) {
    if (!anyGateway || a.hasGateway) adapters.push_back(a);
  }
  std::set<uint32_t> own;
  for (const LocalIPv4Adapter& a : adapters) own.insert(a.address);

  std::vector<std::string> list;
  std::set<uint32_t> listed;
  std::set<uint32_t> bases;
  for (const LocalIPv4Adapter& a : adapters) {
    const int p = std::max(24, a.prefixLength);
    if (p > 30) continue;
    const uint32_t mask = PrefixMask(p);
    const uint32_t base = a.address & mask;
    if (!bases.insert(base).second) continue;
    if (!description.empty()) description += "\xE3\x80\x81";  // U+3001 in both languages
    description += FormatIPv4(base) + StrPrintf("/%d", p);
    const uint32_t broadcast = base | ~mask;
    for (uint32_t host = base + 1; host < broadcast && list.size() < kMaxSearchAddresses; ++host) {
      if (own.count(host) || !listed.insert(host).second) continue;
      list.push_back(FormatIPv4(host));
    }
  }

  size_t seen = 0;
  for (const NeighbourRow& row : neighbours) {
    if (list.size() >= kMaxSearchAddresses) break;
    if (!Recent(row.state) || row.router) continue;
    if ((row.address >> 28) == 0xE || row.address == 0xFFFFFFFFu || own.count(row.address)) continue;
    const auto inSubnet = std::find_if(adapters.begin(), adapters.end(),
                                       [&](const LocalIPv4Adapter& a) { return InAdapterSubnet(a, row.address); });
    if (inSubnet == adapters.end()) continue;
    if (listed.insert(row.address).second) {
      list.push_back(FormatIPv4(row.address));
      ++seen;
    }
  }
  if (seen > 0) description += FormatStringUtf8(61013, seen);
  return list;
}

std::vector<std::string> BuildLocalSearchList(std::string& description) {
  std::vector<NeighbourRow> neighbours;
  ReadNeighbourTable(neighbours);
  return BuildSearchList(GetLocalIPv4Adapters(), neighbours, description);
}

bool ParseSearchAddresses(const std::string& input, std::vector<std::string>& out, std::string& error) {
  out.clear();
  std::string text = input;
  ReplaceAll(text, "\xE3\x80\x81", ",");  // U+3001 ideographic comma
  ReplaceAll(text, "\xEF\xBC\x8C", ",");  // U+FF0C full-width comma
  ReplaceAll(text, "\xE3\x80\x80", ",");  // U+3000 ideographic space
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));

  std::set<std::string> seen;
  auto add = [&](const std::string& address) {
    if (seen.insert(address).second) out.push_back(address);
  };
  for (const std::string& token : tokens) {
    // A range: a full start address, a dash, and either the last part of the
    // end ("192.168.1.10-20") or the whole end address, as people copy it
    // from a camera's list ("192.168.1.10-192.168.1.20"). IPv4 text holds no
    // dash, so the last one splits the two.
    const size_t dash = token.rfind('-');
    uint32_t start = 0;
    if (dash != std::string::npos && ParseIPv4(token.substr(0, dash), start)) {
      uint32_t last = 0;
      if (!ParseRangeEnd(token.substr(dash + 1), start, last)) {
        error = FormatStringUtf8(61008, token.c_str());
        out.clear();
        return false;
      }
      // Counted up from the start, so a range as wide as the whole address
      // space stops as soon as the list is over the limit.
      for (uint32_t a = start; out.size() <= kMaxSearchAddresses; ++a) {
        add(FormatIPv4(a));
        if (a == last) break;
      }
    } else if (uint32_t address = 0; ParseIPv4(token, address)) {
      add(token);
    } else {
      const bool nameCharacters = std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
      });
      const bool digitsAndDots =
          std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
      if (!nameCharacters || digitsAndDots) {
        error = FormatStringUtf8(61009, token.c_str());
        out.clear();
        return false;
      }
      add(token);
    }
    if (out.size() > kMaxSearchAddresses) {
      error = FormatStringUtf8(61010, static_cast<int>(kMaxSearchAddresses));
      out.clear();
      return false;
    }
  }
  if (out.empty()) {
    error = LoadStringUtf8(61011);
    return false;
  }
  return true;
}

}  // namespace rtsp

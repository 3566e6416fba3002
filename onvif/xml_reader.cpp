#include "onvif/xml_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/camera_text.h"
#include "foundation/text.h"
#include "foundation/message_texts.h"

namespace rtsp {

namespace {

constexpr size_t kMaxDepth = 64;
// From this many children on, an element takes the list it grew in.
constexpr size_t kKeepGrownList = 4096;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view LocalPart(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view PrefixPart(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

void TrimInPlace(std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsXmlSpace(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  if (end < text.size()) text.resize(end);
  if (begin > 0) text.erase(0, begin);
}


int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// name: the bytes between '&' and ';'. True when it was a reference we decode.
bool DecodeReference(std::string_view name, std::string& out) {
  if (name == "lt") { out.push_back('<'); return true; }
  if (name == "gt") { out.push_back('>'); return true; }
  if (name == "amp") { out.push_back('&'); return true; }
  if (name == "quot") { out.push_back('"'); return true; }
  if (name == "apos") { out.push_back('\''); return true; }
  if (name.size() < 2 || name[0] != '#') return false;
  size_t i = 1;
  int base = 10;
  if (name[1] == 'x' || name[1] == 'X') {
    base = 16;
    i = 2;
  }
  if (i >= name.size()) return false;
  unsigned long value = 0;
  bool tooLarge = false;
  for (; i < name.size(); ++i) {
    const int digit = base == 16 ? HexValue(name[i]) : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
    if (digit < 0) return false;
    if (!tooLarge) {
      value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
      if (value > 0x10FFFF) tooLarge = true;
    }
  }
  if (value == 0 && !tooLarge) return false;
  // Beyond Unicode: the replacement character rather than bytes no UTF-8
  // reader accepts.
  AppendUtf8(out, tooLarge ? 0xFFFD : static_cast<char32_t>(value));
  return true;
}

bool IsNameEnd(char c) { return IsXmlSpace(c) || c == '/' || c == '>'; }

// A namespace declaration in scope while reading.
struct NsDecl {
  std::string_view prefix;  // empty for the default namespace
  std::string uri;           // decoded
  size_t depth;              // depth of the element that declared it
};

// Keeps the children's markup of one element (see XmlNode::raw).
struct RawCapture {
  XmlNode* node = nullptr;
  size_t depth = 0;  // depth of the captured element itself
  std::string out;
  struct Open {
    size_t contentStart;  // position in out after the start tag
    bool hasChild;
  };
  std::vector<Open> open;  // open elements below the captured one
  // Of the current child: where it starts, its qualified name, the prefixes
  // it declares itself and the prefixes its subtree uses.
  size_t childStart = 0;
  std::string_view childName;
  std::vector<std::string_view> declaredOnChild;
  std::vector<std::string_view> used;

  void Use(std::string_view qname, bool isElement) {
    const std::string_view prefix = PrefixPart(qname);
    // An unprefixed attribute has no namespace; an unprefixed element has
    // the default one.
    if (prefix.empty() && !isElement) return;
    if (prefix == "xml" || prefix == "xmlns") return;
    for (std::string_view u : used) {
      if (u == prefix) return;
    }
    used.push_back(prefix);
  }
};

class Reader {
 public:
  Reader(std::string_view xml, XmlNode& root, std::string& error, std::string_view rawElement)
      : xml_(xml), root_(root), error_(error), rawElement_(rawElement) {}

  bool Run();

 private:
  bool Fail(unsigned id) {
    error_ = LoadStringUtf8(id);
    return false;
  }
  bool Fail(unsigned id, std::string_view what) {
    // Names come from the camera and end up in log lines.
    error_ = FormatStringUtf8(id, CameraTextForLog(std::string(what)).c_str());
    return false;
  }
  size_t FindFrom(size_t from, std::string_view what) const {
    const size_t at = xml_.find(what, from);
    return at;
  }
  bool StartTag();
  bool EndTag();
  bool CharacterData(size_t end);
  bool FinishChildCapture();
  // One more element or attribute; false (error set) past the limit.
  bool CountItem() { return ++items_ <= kMaxXmlItems || Fail(61245); }
  // False (error set) when the kept markup has grown past its limit.
  bool CaptureFits() { return capture_.out.size() <= kMaxXmlRawBytes || Fail(61246); }

  std::string_view xml_;
  XmlNode& root_;
  std::string& error_;
  std::string_view rawElement_;
  size_t pos_ = 0;
  bool rootFinished_ = false;
  std::vector<XmlNode*> nodes_;
  // pending_[d]: the children read so far of the open element at depth d + 1.
  // They move into that element's own list, sized to fit, when it closes, so
  // no list of the tree keeps the room a growing vector leaves; the pending
  // lists keep theirs for the next element at their depth.
  std::vector<XmlNode> pending_[kMaxDepth];
  // The attributes of the start tag being read, moved the same way.
  std::vector<std::pair<std::string, std::string>> pendingAttributes_;
  std::vector<std::string_view> names_;
  std::vector<NsDecl> ns_;
  bool trackNs_ = false;
  RawCapture capture_;
  bool capturing_ = false;
  size_t items_ = 0;
};

bool Reader::Run() {
  root_ = XmlNode();
  trackNs_ = !rawElement_.empty();
  if (xml_.size() > 2 && xml_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  const size_t n = xml_.size();
  while (pos_ < n) {
    if (xml_[pos_] != '<') {
      size_t end = xml_.find('<', pos_);
      if (end == std::string_view::npos) end = n;
      if (nodes_.empty()) {
        for (size_t i = pos_; i < end; ++i) {
          if (!IsXmlSpace(xml_[i])) return Fail(61148);
        }
      } else if (!CharacterData(end)) {
        return false;
      }
      pos_ = end;
      continue;
    }
    const std::string_view rest = xml_.substr(pos_);
    if (rest.starts_with("<!--")) {
      const size_t end = FindFrom(pos_ + 4, "-->");
      if (end == std::string_view::npos) return Fail(61149);
      pos_ = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const size_t end = FindFrom(pos_ + 9, "]]>");
      if (end == std::string_view::npos) return Fail(61150);
      if (!nodes_.empty()) {
        nodes_.back()->text.append(xml_.data() + pos_ + 9, end - pos_ - 9);
        if (capturing_ && nodes_.size() > capture_.depth) {
          capture_.out.append(xml_.substr(pos_, end + 3 - pos_));
          if (!CaptureFits()) return false;
        }
      }
      pos_ = end + 3;
    } else if (rest.starts_with("<?")) {
      const size_t end = FindFrom(pos_ + 2, "?>");
      if (end == std::string_view::npos) return Fail(61151);
      pos_ = end + 2;
    } else if (rest.starts_with("<!")) {
      const size_t end = xml_.find('>', pos_ + 2);
      if (end == std::string_view::npos) return Fail(61152);
      pos_ = end + 1;
    } else if (rest.starts_with("</")) {
      if (!EndTag()) return false;
    } else {
      if (!StartTag()) return false;
    }
  }
  if (!nodes_.empty()) return Fail(61163, names_.back());
  if (!rootFinished_) return Fail(61164);
  return true;
}

bool Reader::CharacterData(size_t end) {
  AppendXmlText(nodes_.back()->text, xml_.data() + pos_, end - pos_);
  if (capturing_ && nodes_.size() > capture_.depth) {
    capture_.out.append(xml_.substr(pos_, end - pos_));
    return CaptureFits();
  }
  return true;
}

bool Reader::EndTag() {
  const size_t close = xml_.find('>', pos_ + 2);
  if (close == std::string_view::npos) return Fail(61153);
  std::string_view name = xml_.substr(pos_ + 2, close - pos_ - 2);
  while (!name.empty() && IsXmlSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsXmlSpace(name.back())) name.remove_suffix(1);
  if (nodes_.empty() || name != names_.back()) return Fail(61154, name);
  XmlNode* node = nodes_.back();
  TrimInPlace(node->text);
  const size_t depth = nodes_.size();  // of the element being closed
  std::vector<XmlNode>& children = pending_[depth - 1];
  if (children.size() >= kKeepGrownList) {
    // A second copy of a long list would double the peak: it keeps its room.
    node->children.swap(children);
  } else if (!children.empty()) {
    node->children.reserve(children.size());
    std::move(children.begin(), children.end(), std::back_inserter(node->children));
  }
  children.clear();
  if (capturing_) {
    if (depth > capture_.depth) {
      RawCapture::Open open = capture_.open.back();
      capture_.open.pop_back();
      if (!open.hasChild) {
        // A leaf: trim its text as the tree does (cameras compare ids).
        std::string& out = capture_.out;
        size_t end = out.size();
        while (end > open.contentStart && IsXmlSpace(out[end - 1])) --end;
        size_t begin = open.contentStart;
        while (begin < end && IsXmlSpace(out[begin])) ++begin;
        out.erase(end);
        out.erase(open.contentStart, begin - open.contentStart);
      }
      capture_.out.append("</").append(name).append(">");
      if (depth == capture_.depth + 1 && !FinishChildCapture()) return false;
      if (!CaptureFits()) return false;
    } else {
      capture_.node->raw = std::make_unique<std::string>(std::move(capture_.out));
      capturing_ = false;
    }
  }
  if (trackNs_) {
    while (!ns_.empty() && ns_.back().depth == depth) ns_.pop_back();
  }
  nodes_.pop_back();
  names_.pop_back();
  if (nodes_.empty()) rootFinished_ = true;
  pos_ = close + 1;
  return true;
}

bool Reader::FinishChildCapture() {
  std::string decls;
  for (std::string_view prefix : capture_.used) {
    bool own = false;
    for (std::string_view d : capture_.declaredOnChild) own |= d == prefix;
    if (own) continue;
    for (size_t i = ns_.size(); i-- > 0;) {
      if (ns_[i].depth > capture_.depth || ns_[i].prefix != prefix) continue;
      decls += prefix.empty() ? " xmlns=\"" : " xmlns:" + std::string(prefix) + "=\"";
      decls += XmlEscape(ns_[i].uri);
      decls += '"';
      break;
    }
  }
  // Each child repeats the declarations it needs: bounded before it grows.
  if (capture_.out.size() + decls.size() > kMaxXmlRawBytes) return Fail(61246);
  capture_.out.insert(capture_.childStart + 1 + capture_.childName.size(), decls);
  return true;
}

bool Reader::StartTag() {
  const size_t n = xml_.size();
  size_t i = pos_ + 1;
  while (i < n && !IsNameEnd(xml_[i])) ++i;
  const std::string_view qname = xml_.substr(pos_ + 1, i - pos_ - 1);
  if (qname.empty()) return Fail(61155);
  if (rootFinished_) return Fail(61156);
  if (nodes_.size() >= kMaxDepth) return Fail(61157);
  if (!CountItem()) return false;
  XmlNode* node;
  if (nodes_.empty()) {
    node = &root_;
  } else {
    // The open elements stay put: a list only grows when its open element,
    // the last in it, has closed.
    node = &pending_[nodes_.size() - 1].emplace_back();
  }
  node->name.assign(LocalPart(qname));
  const size_t depth = nodes_.size() + 1;
  const bool inCapture = capturing_ && depth > capture_.depth;
  if (inCapture) {
    if (depth == capture_.depth + 1) {
      capture_.childStart = capture_.out.size();
      capture_.childName = qname;
      capture_.declaredOnChild.clear();
      capture_.used.clear();
    } else {
      capture_.open.back().hasChild = true;
    }
    capture_.Use(qname, true);
  }
  for (;;) {
    while (i < n && IsXmlSpace(xml_[i])) ++i;
    if (i >= n) return Fail(61158, qname);
    const char c = xml_[i];
    if (c == '>' || c == '/') {
      if (!pendingAttributes_.empty()) {
        node->attributes.reserve(pendingAttributes_.size());
        std::move(pendingAttributes_.begin(), pendingAttributes_.end(), std::back_inserter(node->attributes));
        pendingAttributes_.clear();
      }
      bool empty = false;
      if (c == '/') {
        if (i + 1 >= n || xml_[i + 1] != '>') return Fail(61159, qname);
        empty = true;
        ++i;
      }
      const std::string_view tag = xml_.substr(pos_, i + 1 - pos_);
      pos_ = i + 1;
      if (inCapture) {
        capture_.out.append(tag);
        if (empty) {
          if (depth == capture_.depth + 1 && !FinishChildCapture()) return false;
        } else {
          capture_.open.push_back({capture_.out.size(), false});
        }
        if (!CaptureFits()) return false;
      }
      if (empty) {
        if (trackNs_) {
          while (!ns_.empty() && ns_.back().depth == depth) ns_.pop_back();
        }
        if (nodes_.empty()) rootFinished_ = true;
        return true;
      }
      nodes_.push_back(node);
      names_.push_back(qname);
      if (!capturing_ && !rawElement_.empty() && node->name == rawElement_) {
        capturing_ = true;
        capture_ = RawCapture();
        capture_.node = node;
        capture_.depth = depth;
      }
      return true;
    }
    const size_t nameStart = i;
    while (i < n && !IsNameEnd(xml_[i]) && xml_[i] != '=') ++i;
    const std::string_view attrName = xml_.substr(nameStart, i - nameStart);
    while (i < n && IsXmlSpace(xml_[i])) ++i;
    if (attrName.empty() || i >= n || xml_[i] != '=') return Fail(61160, qname);
    ++i;
    while (i < n && IsXmlSpace(xml_[i])) ++i;
    if (i >= n || (xml_[i] != '"' && xml_[i] != '\'')) return Fail(61161, qname);
    const char quote = xml_[i];
    const size_t valueEnd = xml_.find(quote, i + 1);
    if (valueEnd == std::string_view::npos) return Fail(61162, qname);
    const char* value = xml_.data() + i + 1;
    const size_t valueLength = valueEnd - i - 1;
    i = valueEnd + 1;
    if (!CountItem()) return false;
    const bool isDefaultNs = attrName == "xmlns";
    const bool isPrefixedNs = attrName.starts_with("xmlns:");
    if (isDefaultNs || isPrefixedNs) {
      if (trackNs_) {
        NsDecl decl{isDefaultNs ? std::string_view() : attrName.substr(6), std::string(), depth};
        AppendXmlText(decl.uri, value, valueLength);
        if (inCapture && depth == capture_.depth + 1) capture_.declaredOnChild.push_back(decl.prefix);
        ns_.push_back(std::move(decl));
      }
      continue;
    }
    if (inCapture) capture_.Use(attrName, false);
    auto& attribute = pendingAttributes_.emplace_back(std::string(LocalPart(attrName)), std::string());
    AppendXmlText(attribute.second, value, valueLength);
  }
}

void CollectAll(const XmlNode& node, std::string_view localName, std::vector<const XmlNode*>& out) {
  for (const XmlNode& child : node.children) {
    if (child.name == localName) out.push_back(&child);
    CollectAll(child, localName, out);
  }
}

}  // namespace

bool ParseXml(std::string_view xml, XmlNode& root, std::string& error, std::string_view rawElement) {
  return Reader(xml, root, error, rawElement).Run();
}

void AppendXmlText(std::string& out, const char* data, size_t length) {
  size_t i = 0;
  while (i < length) {
    const void* amp = std::memchr(data + i, '&', length - i);
    if (amp == nullptr) {
      out.append(data + i, length - i);
      return;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(amp) - data);
    out.append(data + i, at - i);
    // The reference name has at most 10 bytes.
    const size_t window = std::min(length - at - 1, static_cast<size_t>(11));
    const void* semi = std::memchr(data + at + 1, ';', window);
    if (semi == nullptr) {
      out.push_back('&');
      i = at + 1;
      continue;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(semi) - data);
    const std::string_view name(data + at + 1, end - at - 1);
    if (!DecodeReference(name, out)) out.append(data + at, end + 1 - at);
    i = end + 1;
  }
}

std::string XmlLocalName(std::string_view name) { return std::string(LocalPart(name)); }

std::string TrimXmlSpace(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string XmlNode::Attribute(std::string_view localName) const {
  for (const auto& [key, value] : attributes) {
    if (key == localName) return value;
  }
  return std::string();
}

const XmlNode* XmlNode::Child(std::string_view localName) const {
  for (const XmlNode& child : children) {
    if (child.name == localName) return &child;
  }
  return nullptr;
}

const XmlNode* XmlNode::Find(std::string_view localName) const {
  for (const XmlNode& child : children) {
    if (child.name == localName) return &child;
    if (const XmlNode* found = child.Find(localName)) return found;
  }
  return nullptr;
}

void XmlNode::FindAll(std::string_view localName, std::vector<const XmlNode*>& out) const {
  CollectAll(*this, localName, out);
}

std::string XmlNode::FindText(std::string_view localName) const {
  const XmlNode* node = Find(localName);
  return node ? node->text : std::string();
}

}  // namespace rtsp

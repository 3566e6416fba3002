// A small non-validating XML reader for SOAP replies and discovery datagrams.
// Namespaces are not resolved: elements and attributes are known by their
// local names, so lookups work whatever prefixes a camera chooses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtsp {

// A camera's largest reply averages 50 bytes or more per element; a reply of
// the largest size the client accepts (4 MiB) may hold one per 32 bytes.
inline constexpr size_t kMaxXmlItems = 1 << 17;
inline constexpr size_t kMaxXmlRawBytes = 65536;

struct XmlNode {
  std::string name;  // local name
  std::vector<std::pair<std::string, std::string>> attributes;  // local names, decoded values
  std::string text;  // character data directly inside, trimmed at both ends
  std::vector<XmlNode> children;
  // Only for the element named by ParseXml's rawElement: the markup of its
  // children, each made to stand alone (the namespace declarations it needs
  // from outside added to its start tag, leaf texts trimmed). Null on every
  // other element, so the many nodes of a tree stay small.
  std::unique_ptr<std::string> raw;

  // Value of the first attribute with this local name; "" when none.
  std::string Attribute(std::string_view localName) const;
  // First direct child with this local name, or null.
  const XmlNode* Child(std::string_view localName) const;
  // First descendant (not this node), depth first in document order, or null.
  const XmlNode* Find(std::string_view localName) const;
  // Appends every descendant with this local name in pre-order.
  void FindAll(std::string_view localName, std::vector<const XmlNode*>& out) const;
  // Text of Find(localName); "" when none.
  std::string FindText(std::string_view localName) const;
};

// Parses a whole UTF-8 document into root (reset first). At most 64 levels
// and kMaxXmlItems elements and attributes together, so what a reply costs
// stays bounded whatever it holds.
// rawElement: local name of an element whose children's markup is kept in
// XmlNode::raw (WS-Addressing reference parameters, at most kMaxXmlRawBytes),
// or empty.
bool ParseXml(std::string_view xml, XmlNode& root, std::string& error,
              std::string_view rawElement = {});

// Appends character data, decoding the predefined entities and numeric
// character references; anything else stays literal.
void AppendXmlText(std::string& out, const char* data, size_t length);
std::string XmlLocalName(std::string_view name);
std::string TrimXmlSpace(std::string_view text);
// & < > " ' as entities; everything else unchanged.
std::string XmlEscape(std::string_view text);

}  // namespace rtsp

// A parsed HTML5 document and the small selector language the updater needs: a tag name and
// classes ("div.thumb", "img", ".thumb"), matched on element and template nodes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"

struct GumboInternalNode;
struct GumboInternalOutput;

namespace app::bot {

// One compound selector: an optional tag name (ASCII letters, digits, "-"; letter case ignored)
// followed by any number of ".class" parts, each matched as one token of the element's
// white-space separated class list.
class Selector {
 public:
  static trovel::Result<Selector> Parse(std::string_view text);
  bool Matches(const GumboInternalNode* node) const;

 private:
  std::string tag_;  // lower case; empty matches every tag
  std::vector<std::string> classes_;
};

// An element of an HTMLDocument; borrows the document, valid while it lives.
class HTMLElement {
 public:
  explicit HTMLElement(const GumboInternalNode* node) : node_(node) {}

  // The value of the element's first attribute named `name`, trimmed of surrounding white space;
  // empty when there is none.
  std::string Attr(std::string_view name) const;

  // Attr(name) of the first descendant (the element itself excluded), in document order, that
  // matches `selector`; empty when there is none or the selector is malformed.
  std::string ChildAttr(std::string_view selector, std::string_view name) const;

  const GumboInternalNode* Node() const { return node_; }

 private:
  const GumboInternalNode* node_;
};

// An HTML5 parse of UTF-8 text. Not copyable; read-only once made, so any thread may read it.
class HTMLDocument {
 public:
  explicit HTMLDocument(std::string_view utf8);
  ~HTMLDocument();
  HTMLDocument(const HTMLDocument&) = delete;
  HTMLDocument& operator=(const HTMLDocument&) = delete;

  // Calls `fn` for every element matching `selector`, in document order.
  void ForEach(const Selector& selector, const std::function<void(const HTMLElement&)>& fn) const;

 private:
  std::string text_;  // the parse's nodes point into it
  GumboInternalOutput* output_;
};

// `s` without the leading and trailing white space (ASCII and the Unicode space characters).
std::string TrimSpace(std::string_view s);

}  // namespace app::bot

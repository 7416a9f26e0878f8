// A parsed HTML5 document and the small selector language the updater needs: a tag name and
// classes ("div.thumb", "img", ".thumb"), matched on element and template nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"

struct GumboInternalNode;
struct GumboInternalOutput;

namespace app::updater {

// One compound selector: an optional tag name (ASCII letters, digits, "-", "_"; letter case
// ignored) followed by any number of ".class" parts, each matched as one token of the element's
// white-space separated class list. A value, unchanged once parsed: any thread may call Matches.
class Selector {
 public:
  // The selector `text` spells; an error for an empty text and for anything past the grammar
  // above ("div > p", "a[href]", "#id", a "." without a name).
  static trovel::Result<Selector> Parse(std::string_view text);
  // Whether `node` is an element or template node with the selector's tag and every one of its
  // classes; false for any other kind of node. REQUIRES: node != nullptr.
  bool Matches(const GumboInternalNode* node) const;

 private:
  std::string tag_;  // lower case; empty matches every tag
  int tagID_ = -1;   // the parser's tag number for tag_, or -1 for a name it does not know
  std::vector<std::string> classes_;
};

class HTMLDocument;

// An element of an HTMLDocument; borrows the document, valid while it lives. Reads only: any
// thread may call its members, as on the document.
class HTMLElement {
 public:
  // An element on its own: ChildAttr walks its subtree.
  explicit HTMLElement(const GumboInternalNode* node) : node_(node) {}
  // The element at `index` in the document order of `doc`: ChildAttr uses the document's index.
  HTMLElement(const HTMLDocument* doc, uint32_t index);

  // The value of the element's first attribute named `name`, trimmed of surrounding white space;
  // empty when there is none.
  std::string Attr(std::string_view name) const;

  // Attr(name) of the first descendant (the element itself excluded), in document order, that
  // matches `selector`; empty when there is none or the selector is malformed.
  std::string ChildAttr(std::string_view selector, std::string_view name) const;

  const GumboInternalNode* Node() const { return node_; }

 private:
  const GumboInternalNode* node_;
  const HTMLDocument* doc_ = nullptr;
  uint32_t index_ = 0;
};

// The deepest element nesting that HTMLDocument builds. Elements nested deeper in the text are
// left out of the tree (their content stays, in the element at this depth), as browsers cap the
// depth of the tree they build.
inline constexpr size_t kMaxHTMLDepth = 256;

// The text of `html` with the start tags (and their end tags) of the elements that would nest
// deeper than `maxDepth` removed; `html` itself, byte for byte, when nothing nests that deep.
//
// The HTML parser scans its stack of open elements for most tags, so a page of elements nested N
// deep costs it N^2 steps (and a walk of each element's subtree N^2 more). The rule bounds N
// before the parser sees the text. A linear pre-scan tokenizes the text as the parser does (tags
// with quoted attribute values, comments, CDATA in svg and math, raw-text elements such as
// script, style, textarea, title, iframe outside svg and math, the end at plaintext) and keeps a
// model of the parser's stack of open elements:
//   - a start tag pushes its element, except void elements (img, br, ...), html, head and body,
//     and a self-closing tag inside svg or math; a cell or row straight in a table also pushes
//     the body and row the parser makes for it;
//   - an end tag pops up to the innermost open element of its name, looking no further out than
//     the nearest scope boundary (table, td, th, caption, template, button, select, ul, ol, svg,
//     math, object, applet, marquee, and the HTML islands of svg and math); the end tag of the
//     boundary itself closes it, and the end tags of a table's parts (table, tbody, thead, tfoot,
//     tr) also close the cells on the way; the end tag of an element that is not of the parser's
//     "special" kind (span, b, a, unknown names, ...) pops only when no special element (div, p,
//     li, ...) is open above it;
//   - the implied ends the parser applies on ordinary pages: a block start tag (div, p, ul, h1,
//     ...) closes an open p, a start tag of a, nobr or button closes one open right above, li,
//     dd, dt, option, optgroup, rb, rt, rp, h1-h6 close a sibling of theirs at the top, td, th
//     and tr close the cells, an HTML tag inside svg or math leaves them;
//   - formatting elements (a, b, i, font, ...) that an end tag closed implicitly are opened again
//     before the next text or start tag, as the parser does; at most 32 may be open at once
//     (after the last cell or similar marker; three equal ones at most, as in the parser), a
//     further formatting start tag is dropped.
// Where the model and the parser differ, the model keeps more elements open, so a page the model
// finds no deeper than `maxDepth` reaches the parser unchanged (ordinary pages do, tables, lists
// and paragraphs with unclosed tags included). A start tag that would make the model deeper than
// `maxDepth` is dropped, and so is the end tag that closes it in the model. The parser's tree is
// then at most about `maxDepth` plus the formatting elements opened again deep (each way of
// nesting in html_test.cc stays within `maxDepth` + 40).
std::string LimitHTMLNesting(std::string_view html, size_t maxDepth = kMaxHTMLDepth);

// An HTML5 parse of UTF-8 text, after LimitHTMLNesting(utf8). Not copyable; any thread may read
// it (the index of each ChildAttr selector is built once, under a lock).
//
// Cost: linear in the text, plus one pass over the elements for each distinct ChildAttr selector;
// ChildAttr on an element given to ForEach is then a binary search, whatever the nesting.
class HTMLDocument {
 public:
  explicit HTMLDocument(std::string_view utf8);
  ~HTMLDocument();
  HTMLDocument(const HTMLDocument&) = delete;
  HTMLDocument& operator=(const HTMLDocument&) = delete;

  // Calls `fn` for every element matching `selector`, in document order.
  void ForEach(const Selector& selector, const std::function<void(const HTMLElement&)>& fn) const;

 private:
  friend class HTMLElement;
  // The first descendant of elements_[index], in document order, that matches `selector`, or
  // nullptr (also for a malformed selector).
  const GumboInternalNode* firstMatch(std::string_view selector, uint32_t index) const;

  std::string text_;  // the parse's nodes point into it
  GumboInternalOutput* output_;
  std::vector<const GumboInternalNode*> elements_;  // element and template nodes, document order
  std::vector<uint32_t> ends_;  // ends_[i]: the index after the last descendant of elements_[i]
  mutable std::mutex mu_;
  // For each selector given to ChildAttr: the indexes of the elements it matches, ascending.
  mutable std::map<std::string, std::vector<uint32_t>, std::less<>> matches_;
};

// `s` without the leading and trailing white space (ASCII and the Unicode space characters).
std::string TrimSpace(std::string_view s);

}  // namespace app::updater

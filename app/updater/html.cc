#include "app/updater/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "app/base/ascii.h"
#include "trovel/base/utf8.h"

namespace app::updater {
namespace {

using base::IsHTMLSpace;
using base::LowerASCII;

bool isElement(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

std::string tagNameOf(const GumboNode* n) {
  const GumboElement& e = n->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (piece.data == nullptr)
    return "";
  return LowerASCII(std::string_view(piece.data, piece.length));
}

bool hasClass(std::string_view list, std::string_view cls) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsHTMLSpace(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsHTMLSpace(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == cls)
      return true;
  }
  return false;
}

// Pre-order walk of the element and template nodes below `node` (itself included when asked),
// with a stack of its own so that deep nesting cannot exhaust the thread's stack. `fn` returns
// false to stop the walk.
template <typename Fn>
void walk(const GumboNode* node, bool includeSelf, Fn& fn) {
  std::vector<const GumboNode*> stack;
  auto pushChildren = [&stack](const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE &&
        n->type != GUMBO_NODE_DOCUMENT)
      return;
    const GumboVector& children =
        n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    for (unsigned i = children.length; i > 0; --i)
      stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
  };
  if (includeSelf)
    stack.push_back(node);
  else
    pushChildren(node);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!isElement(n))
      continue;
    if (!fn(n))
      return;
    pushChildren(n);
  }
}

// Byte length of the UTF-8 white-space character at the start of `s`, or 0.
size_t spaceAt(std::string_view s) {
  if (s.empty())
    return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s[0] == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D))
    return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
    return 2;
  if (s.size() >= 3) {
    uint32_t cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if ((b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80 &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000))
      return 3;
  }
  return 0;
}

// Byte length of the UTF-8 white-space character ending `s`, or 0.
size_t spaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (spaceAt(s.substr(s.size() - len)) == len)
      return len;
  }
  return 0;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  while (size_t n = spaceBefore(s)) s.remove_suffix(n);
  return std::string(s);
}

trovel::Result<Selector> Selector::Parse(std::string_view text) {
  Selector sel;
  auto isNameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  size_t i = 0;
  while (i < text.size() && isNameChar(text[i])) sel.tag_.push_back(LowerASCII(text[i++]));
  while (i < text.size()) {
    if (text[i] != '.')
      return trovel::Status::Errorf("unsupported selector \"{}\"", text);
    size_t start = ++i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    if (i == start)
      return trovel::Status::Errorf("unsupported selector \"{}\"", text);
    sel.classes_.emplace_back(text.substr(start, i - start));
  }
  if (sel.tag_.empty() && sel.classes_.empty())
    return trovel::Status::Error("empty selector");
  if (!sel.tag_.empty()) {
    const GumboTag tag = gumbo_tagn_enum(sel.tag_.data(), static_cast<unsigned>(sel.tag_.size()));
    if (tag != GUMBO_TAG_UNKNOWN)
      sel.tagID_ = static_cast<int>(tag);
  }
  return sel;
}

bool Selector::Matches(const GumboNode* node) const {
  if (!isElement(node))
    return false;
  if (!tag_.empty()) {
    const GumboTag tag = node->v.element.tag;
    if (tagID_ >= 0 ? tag != static_cast<GumboTag>(tagID_)
                    : tag != GUMBO_TAG_UNKNOWN || tagNameOf(node) != tag_)
      return false;
  }
  if (classes_.empty())
    return true;
  const GumboAttribute* cls = gumbo_get_attribute(&node->v.element.attributes, "class");
  if (cls == nullptr)
    return false;
  for (const std::string& c : classes_) {
    if (!hasClass(cls->value, c))
      return false;
  }
  return true;
}

std::string HTMLElement::Attr(std::string_view name) const {
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    // The parser decodes character references itself, and a numeric one too long for its
    // arithmetic comes out as ill-formed UTF-8: the value is made well-formed again.
    if (name == a->name)
      return TrimSpace(trovel::utf8::Repaired(a->value));
  }
  return "";
}

HTMLElement::HTMLElement(const HTMLDocument* doc, uint32_t index)
    : node_(doc->elements_[index]), doc_(doc), index_(index) {}

std::string HTMLElement::ChildAttr(std::string_view selector, std::string_view name) const {
  if (doc_ != nullptr) {
    const GumboNode* found = doc_->firstMatch(selector, index_);
    return found ? HTMLElement(found).Attr(name) : "";
  }
  auto sel = Selector::Parse(selector);
  if (!sel)
    return "";
  const GumboNode* found = nullptr;
  auto fn = [&](const GumboNode* n) {
    if (sel->Matches(n)) {
      found = n;
      return false;
    }
    return true;
  };
  walk(node_, false, fn);
  return found ? HTMLElement(found).Attr(name) : "";
}

HTMLDocument::HTMLDocument(std::string_view utf8) : text_(LimitHTMLNesting(utf8)) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the parse tree is all we read; keep no error list
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
  // Number the elements in document order; a subtree is then the range of indexes after its
  // root, which ends where the walk leaves the root.
  struct Frame {
    const GumboNode* node;
    uint32_t index;  // of the element, or UINT32_MAX for the document
    unsigned next;   // the next child to visit
  };
  std::vector<Frame> stack{{output_->document, UINT32_MAX, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector& children = f.node->type == GUMBO_NODE_DOCUMENT ? f.node->v.document.children
                                                                      : f.node->v.element.children;
    if (f.next == children.length) {
      if (f.index != UINT32_MAX)
        ends_[f.index] = static_cast<uint32_t>(elements_.size());
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children.data[f.next++]);
    if (!isElement(child))
      continue;
    const auto index = static_cast<uint32_t>(elements_.size());
    elements_.push_back(child);
    ends_.push_back(0);
    stack.push_back({child, index, 0});
  }
}

const GumboNode* HTMLDocument::firstMatch(std::string_view selector, uint32_t index) const {
  const std::vector<uint32_t>* matches;
  {
    std::scoped_lock lock(mu_);
    auto it = matches_.find(selector);
    if (it == matches_.end()) {
      std::vector<uint32_t> list;
      if (auto sel = Selector::Parse(selector)) {
        for (uint32_t i = 0; i < elements_.size(); ++i) {
          if (sel->Matches(elements_[i]))
            list.push_back(i);
        }
      }
      it = matches_.emplace(std::string(selector), std::move(list)).first;
    }
    matches = &it->second;  // a map node: stays where it is while the document lives
  }
  auto first = std::upper_bound(matches->begin(), matches->end(), index);
  return first != matches->end() && *first < ends_[index] ? elements_[*first] : nullptr;
}

HTMLDocument::~HTMLDocument() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }

void HTMLDocument::ForEach(const Selector& selector,
                           const std::function<void(const HTMLElement&)>& fn) const {
  for (uint32_t i = 0; i < elements_.size(); ++i) {
    if (selector.Matches(elements_[i]))
      fn(HTMLElement(this, i));
  }
}

}  // namespace app::updater

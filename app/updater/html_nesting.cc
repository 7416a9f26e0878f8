// LimitHTMLNesting: a linear pre-scan that bounds the element nesting the HTML parser will build
// (the rule is described in html.h).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/base/ascii.h"
#include "app/updater/html.h"

namespace app::updater {
namespace {

using base::IsHTMLSpace;
using base::LowerASCII;

using Names = std::unordered_set<std::string_view>;

const Names& voidNames() {
  static const Names k{"area",   "base",  "basefont", "bgsound", "br",    "col",
                       "embed",  "frame", "hr",       "image",   "img",   "input",
                       "keygen", "link",  "menuitem", "meta",    "param", "source",
                       "track",  "wbr",   "html",     "head",    "body"};
  return k;
}

// Start tags that close an open p (in the current scope).
const Names& closesPNames() {
  static const Names k{
      "address", "article", "aside",    "blockquote", "center",    "details", "dialog",  "dir",
      "div",     "dl",      "fieldset", "figcaption", "figure",    "footer",  "header",  "hgroup",
      "main",    "menu",    "nav",      "ol",         "p",         "section", "summary", "ul",
      "h1",      "h2",      "h3",       "h4",         "h5",        "h6",      "pre",     "listing",
      "form",    "li",      "dd",       "dt",         "plaintext", "hr",      "xmp"};
  return k;
}

// Elements of the parser's "special" kind: a generic end tag stops at them.
const Names& specialNames() {
  static const Names k{"address",
                       "applet",
                       "area",
                       "article",
                       "aside",
                       "base",
                       "basefont",
                       "bgsound",
                       "blockquote",
                       "body",
                       "br",
                       "button",
                       "caption",
                       "center",
                       "col",
                       "colgroup",
                       "dd",
                       "details",
                       "dir",
                       "div",
                       "dl",
                       "dt",
                       "embed",
                       "fieldset",
                       "figcaption",
                       "figure",
                       "footer",
                       "form",
                       "frame",
                       "frameset",
                       "h1",
                       "h2",
                       "h3",
                       "h4",
                       "h5",
                       "h6",
                       "head",
                       "header",
                       "hgroup",
                       "hr",
                       "html",
                       "iframe",
                       "img",
                       "input",
                       "isindex",
                       "li",
                       "link",
                       "listing",
                       "main",
                       "marquee",
                       "menu",
                       "meta",
                       "nav",
                       "noembed",
                       "noframes",
                       "noscript",
                       "object",
                       "ol",
                       "p",
                       "param",
                       "plaintext",
                       "pre",
                       "script",
                       "section",
                       "select",
                       "source",
                       "style",
                       "summary",
                       "table",
                       "tbody",
                       "td",
                       "template",
                       "textarea",
                       "tfoot",
                       "th",
                       "thead",
                       "title",
                       "tr",
                       "track",
                       "ul",
                       "wbr",
                       "xmp",
                       "svg",
                       "math",
                       "foreignobject",
                       "desc",
                       "mi",
                       "mo",
                       "mn",
                       "ms",
                       "mtext",
                       "annotation-xml"};
  return k;
}

// Scope boundaries of HTML content.
const Names& boundaryNames() {
  static const Names k{"table", "td", "th",     "caption", "template", "button", "select",
                       "ul",    "ol", "object", "applet",  "marquee",  "svg",    "math"};
  return k;
}

// HTML islands inside svg or math.
const Names& integrationNames() {
  static const Names k{"foreignobject", "desc", "title", "annotation-xml", "mi", "mo", "mn", "ms",
                       "mtext"};
  return k;
}

// HTML start tags that leave svg and math.
const Names& breakoutNames() {
  static const Names k{
      "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
      "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
      "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
      "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
      "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
  return k;
}

// Elements whose text runs to their end tag (outside svg and math).
const Names& rawTextNames() {
  static const Names k{"script", "style",  "textarea", "title",
                       "xmp",    "iframe", "noembed",  "noframes"};
  return k;
}

// Formatting elements: the parser re-opens them after an end tag closed them implicitly.
const Names& formattingNames() {
  static const Names k{"a",    "b", "big",   "code",   "em",     "font", "i",
                       "nobr", "s", "small", "strike", "strong", "tt",   "u"};
  return k;
}

// Frames that put a marker on the list of formatting elements.
const Names& markerNames() {
  static const Names k{"td", "th", "caption", "template", "applet", "object", "marquee"};
  return k;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class NestingScan {
 public:
  NestingScan(std::string_view in, size_t maxDepth) : in_(in), maxDepth_(maxDepth) {}

  std::string Run() {
    size_t i = 0;
    while (i < in_.size()) {
      const size_t lt = in_.find('<', i);
      const size_t textEnd = lt == std::string_view::npos ? in_.size() : lt;
      for (size_t k = i; k < textEnd; ++k) {
        if (!IsHTMLSpace(in_[k])) {
          reconstruct();  // text re-opens the formatting elements closed implicitly
          break;
        }
      }
      if (lt == std::string_view::npos || lt + 1 >= in_.size())
        break;
      i = lt + 1;
      const char c = in_[i];
      if (c == '!') {
        if (inForeign() && in_.substr(i + 1, 7) == "[CDATA[") {
          const size_t end = in_.find("]]>", i + 8);
          i = end == std::string_view::npos ? in_.size() : end + 3;
          continue;
        }
        i = skipMarkupDeclaration(i + 1);
      } else if (c == '?') {
        i = skipTo(i, '>');
      } else if (c == '/') {
        if (i + 1 < in_.size() && isAlpha(in_[i + 1])) {
          i = tag(lt, i + 1, true);
        } else {
          i = skipTo(i, '>');  // "</>" is dropped, anything else is a bogus comment
        }
      } else if (isAlpha(c)) {
        i = tag(lt, i, false);
      }
    }
    if (cuts_.empty())
      return std::string(in_);
    std::string out;
    out.reserve(in_.size());
    size_t at = 0;
    for (auto [from, to] : cuts_) {
      out.append(in_.substr(at, from - at));
      at = to;
    }
    out.append(in_.substr(at));
    return out;
  }

 private:
  struct Entry {
    int name;
    bool dropped;
    bool frame;    // a scope boundary
    bool foreign;  // frame only: its content is svg or math
    bool special;
    bool formatting;  // on the list of formatting elements
  };
  // An entry of the list of formatting elements (after the last marker).
  struct Formatting {
    int name;
    std::string attributes;  // the attribute text, as written
    long at;                 // its stack index, or -1 once closed implicitly
    bool marker;
  };

  size_t skipTo(size_t i, char c) const {
    const size_t at = in_.find(c, i);
    return at == std::string_view::npos ? in_.size() : at + 1;
  }

  // After "<!": comments end at "-->" or "--!>" ("<!-->" and "<!--->" are empty comments),
  // anything else at the next ">".
  size_t skipMarkupDeclaration(size_t i) const {
    if (in_.substr(i, 2) != "--")
      return skipTo(i, '>');
    i += 2;
    if (in_.substr(i, 1) == ">")
      return i + 1;
    if (in_.substr(i, 2) == "->")
      return i + 2;
    for (size_t at = in_.find("--", i); at != std::string_view::npos; at = in_.find("--", at + 1)) {
      if (in_.substr(at + 2, 1) == ">")
        return at + 3;
      if (in_.substr(at + 2, 2) == "!>")
        return at + 4;
    }
    return in_.size();
  }

  // The end of the text of a raw-text element: its first end tag followed by a blank, "/" or
  // ">" (the parser may end it later, never sooner).
  size_t skipRawText(size_t i, std::string_view name) const {
    while (true) {
      const size_t at = in_.find("</", i);
      if (at == std::string_view::npos)
        return in_.size();
      size_t k = 0;
      while (k < name.size() && at + 2 + k < in_.size() && LowerASCII(in_[at + 2 + k]) == name[k])
        ++k;
      const size_t after = at + 2 + k;
      if (k == name.size() && after < in_.size() &&
          (IsHTMLSpace(in_[after]) || in_[after] == '/' || in_[after] == '>'))
        return at;
      i = at + 2;
    }
  }

  // A tag whose name starts at `i` ("<" at `lt`); returns the index after it.
  size_t tag(size_t lt, size_t i, bool end) {
    std::string name;
    while (i < in_.size() && !IsHTMLSpace(in_[i]) && in_[i] != '/' && in_[i] != '>')
      name.push_back(LowerASCII(in_[i++]));
    const size_t attributesFrom = i;
    bool selfClosing = false;
    // Attributes, as the tokenizer reads them: a quote opens a value only after "=".
    while (true) {
      while (i < in_.size() && IsHTMLSpace(in_[i])) ++i;
      if (i >= in_.size())
        return in_.size();  // a tag cut off by the end of the text is dropped by the parser
      if (in_[i] == '>') {
        ++i;
        break;
      }
      if (in_[i] == '/') {
        ++i;
        if (i < in_.size() && in_[i] == '>') {
          selfClosing = true;
          ++i;
          break;
        }
        continue;
      }
      // The attribute name ("=" may be its first character).
      ++i;
      while (i < in_.size() && !IsHTMLSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' &&
             in_[i] != '=')
        ++i;
      while (i < in_.size() && IsHTMLSpace(in_[i])) ++i;
      if (i < in_.size() && in_[i] == '=') {
        ++i;
        while (i < in_.size() && IsHTMLSpace(in_[i])) ++i;
        if (i < in_.size() && (in_[i] == '"' || in_[i] == '\'')) {
          const size_t close = in_.find(in_[i], i + 1);
          if (close == std::string_view::npos)
            return in_.size();
          i = close + 1;
        } else {
          while (i < in_.size() && !IsHTMLSpace(in_[i]) && in_[i] != '>') ++i;
        }
      }
    }
    if (end) {
      endTag(name, lt, i);
    } else {
      attributes_ = in_.substr(attributesFrom, i - attributesFrom);
      i = startTag(name, selfClosing, lt, i);
    }
    return i;
  }

  int idOf(const std::string& name) {
    auto [it, added] = ids_.try_emplace(name, static_cast<int>(ids_.size()));
    if (added) {
      positions_.emplace_back();
      names_.push_back(name);
    }
    return it->second;
  }
  const std::string& nameOf(int id) const { return names_[static_cast<size_t>(id)]; }

  bool inForeign() const { return !frames_.empty() && stack_[frames_.back()].foreign; }
  size_t frameStart() const { return frames_.empty() ? 0 : frames_.back() + 1; }
  int frameName() const { return frames_.empty() ? -1 : stack_[frames_.back()].name; }
  bool frameIs(std::initializer_list<std::string_view> names) const {
    if (frames_.empty())
      return false;
    const std::string& f = nameOf(stack_[frames_.back()].name);
    return std::find(names.begin(), names.end(), f) != names.end();
  }

  // The stack index of the innermost open element `name` in the current frame, or -1.
  long openInFrame(const std::string& name) const {
    auto it = ids_.find(name);
    if (it == ids_.end() || positions_[it->second].empty())
      return -1;
    const size_t at = positions_[it->second].back();
    return at >= frameStart() ? static_cast<long>(at) : -1;
  }

  // Whether the innermost open element (in the current frame) is one of `names`.
  bool topIs(std::initializer_list<std::string_view> names) const {
    if (stack_.empty() || stack_.size() - 1 < frameStart())
      return false;
    const std::string& top = nameOf(stack_.back().name);
    return std::find(names.begin(), names.end(), top) != names.end();
  }

  // Pops entries down to stack index `at` (inclusive); returns whether that entry was dropped.
  bool popTo(size_t at) {
    bool dropped = false;
    while (stack_.size() > at) {
      const Entry e = stack_.back();
      stack_.pop_back();
      positions_[e.name].pop_back();
      if (e.frame)
        frames_.pop_back();
      if (e.special)
        specials_.pop_back();
      if (!e.dropped)
        --kept_;
      if (e.formatting) {
        // Its list entry is after the last marker: the cells opened after it are closed.
        for (size_t k = active_.size(); k > 0 && !active_[k - 1].marker; --k) {
          if (active_[k - 1].at == static_cast<long>(stack_.size())) {
            active_[k - 1].at = -1;
            break;
          }
        }
      }
      if (e.frame && markerNames().count(nameOf(e.name)) && !e.dropped) {
        while (!active_.empty()) {
          const bool marker = active_.back().marker;
          active_.pop_back();
          if (marker)
            break;
        }
      }
      dropped = e.dropped;
    }
    return dropped;
  }
  bool popFrame() { return popTo(frames_.back()); }

  // Entries of the list after its last marker.
  size_t activeSinceMarker() const {
    size_t n = 0;
    for (size_t k = active_.size(); k > 0 && !active_[k - 1].marker; --k) ++n;
    return n;
  }

  // Re-opens the formatting elements that were closed implicitly, as the parser does before
  // text and most start tags. These cannot be dropped (no tag of the text makes them); the list
  // is kept short instead (kMaxFormatting).
  void reconstruct() {
    size_t k = active_.size();
    while (k > 0 && !active_[k - 1].marker && active_[k - 1].at < 0) --k;
    for (; k < active_.size(); ++k) {
      Formatting& f = active_[k];
      const size_t at = stack_.size();
      stack_.push_back({f.name, false, false, false, false, true});
      positions_[f.name].push_back(at);
      ++kept_;
      f.at = static_cast<long>(at);
    }
  }

  // An element the parser makes without a tag of its own; it cannot be dropped.
  void pushImplied(const std::string& name) {
    const int id = idOf(name);
    const size_t at = stack_.size();
    stack_.push_back({id, false, false, false, true, false});
    positions_[id].push_back(at);
    specials_.push_back(at);
    ++kept_;
  }

  void push(const std::string& name, bool frame, bool foreign, size_t lt, size_t gt) {
    Entry e;
    e.name = idOf(name);
    e.dropped = kept_ >= maxDepth_;
    e.formatting = false;
    if (!foreign && !inForeign() && formattingNames().count(name)) {
      // The parser keeps at most three equal ones (same name and attributes) after a marker.
      size_t equal = 0, first = active_.size();
      for (size_t k = active_.size(); k > 0 && !active_[k - 1].marker; --k) {
        if (active_[k - 1].name == e.name && active_[k - 1].attributes == attributes_) {
          ++equal;
          first = k - 1;
        }
      }
      if (equal >= 3)
        active_.erase(active_.begin() + static_cast<long>(first));
      if (activeSinceMarker() >= kMaxFormatting)
        e.dropped = true;
      e.formatting = !e.dropped;
    }
    e.frame = frame;
    e.foreign = foreign;
    e.special = !foreign && specialNames().count(name) > 0;
    const size_t at = stack_.size();
    stack_.push_back(e);
    positions_[e.name].push_back(at);
    if (frame)
      frames_.push_back(at);
    if (e.special)
      specials_.push_back(at);
    if (e.dropped)
      cuts_.emplace_back(lt, gt);
    else
      ++kept_;
    if (e.formatting)
      active_.push_back({e.name, std::string(attributes_), static_cast<long>(at), false});
    if (frame && !e.dropped && markerNames().count(name))
      active_.push_back({e.name, "", -1, true});
  }

  size_t startTag(const std::string& name, bool selfClosing, size_t lt, size_t gt) {
    if (inForeign()) {
      if (breakoutNames().count(name)) {
        while (inForeign()) popFrame();
      } else {
        if (selfClosing)
          return gt;
        const bool island = integrationNames().count(name) > 0;
        const bool nested = name == "svg" || name == "math";
        push(name, island || nested, nested, lt, gt);
        return gt;
      }
    }
    if (name == "plaintext")
      return in_.size();  // the rest of the text is text
    if (voidNames().count(name))
      return gt;
    if (rawTextNames().count(name))
      return skipRawText(gt, name);
    reconstruct();
    // Implied ends.
    if (name == "td" || name == "th" || name == "tr" || name == "tbody" || name == "thead" ||
        name == "tfoot") {
      if (frameIs({"td", "th"}))
        popFrame();
      if (name == "tr") {
        if (long at = openInFrame("tr"); at >= 0)
          popTo(static_cast<size_t>(at));
      }
    }
    // A cell or row straight in a table gets the row and body the parser makes for it.
    if ((name == "td" || name == "th" || name == "tr") && frameIs({"table"}) && kept_ < maxDepth_) {
      if (openInFrame("tbody") < 0 && openInFrame("thead") < 0 && openInFrame("tfoot") < 0)
        pushImplied("tbody");
      if (name != "tr" && openInFrame("tr") < 0)
        pushImplied("tr");
    }
    if (name == "button" && frameIs({"button"}))
      popFrame();
    if (closesPNames().count(name)) {
      if (long at = openInFrame("p"); at >= 0)
        popTo(static_cast<size_t>(at));
    }
    if (name == "li" && topIs({"li"}))
      popTo(stack_.size() - 1);
    if ((name == "dd" || name == "dt") && topIs({"dd", "dt"}))
      popTo(stack_.size() - 1);
    if ((name == "option" || name == "optgroup") && topIs({"option", "optgroup"}))
      popTo(stack_.size() - 1);
    if ((name == "rb" || name == "rt" || name == "rtc" || name == "rp") &&
        topIs({"rb", "rt", "rtc", "rp"}))
      popTo(stack_.size() - 1);
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' &&
        topIs({"h1", "h2", "h3", "h4", "h5", "h6"}))
      popTo(stack_.size() - 1);
    if ((name == "a" || name == "nobr") && topIs({name}))
      popTo(stack_.size() - 1);
    const bool foreign = name == "svg" || name == "math";
    push(name, boundaryNames().count(name) > 0, foreign, lt, gt);
    return gt;
  }

  void endTag(const std::string& name, size_t lt, size_t gt) {
    if (name == "html" || name == "body" || name == "head" || name == "br")
      return;
    auto drop = [&](bool dropped) {
      if (dropped)
        cuts_.emplace_back(lt, gt);
    };
    if (auto it = ids_.find(name); it != ids_.end() && frameName() == it->second) {
      drop(popFrame());  // the end of the current scope
      return;
    }
    if (name == "table" && !inForeign()) {
      // Cells and captions of the table close with it (a few levels at most are looked at).
      for (size_t k = frames_.size(), seen = 0; k > 0 && seen < 8; --k, ++seen) {
        const std::string& f = nameOf(stack_[frames_[k - 1]].name);
        if (f == "table") {
          drop(popTo(frames_[k - 1]));
          return;
        }
        if (f != "td" && f != "th" && f != "caption")
          return;
      }
      return;
    }
    if (inForeign() ? name == "svg" || name == "math" : boundaryNames().count(name) > 0)
      return;  // a boundary that is not the current one
    if (!inForeign() && (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot")) {
      // Close the cells on the way to the row or section, when it is open in the table.
      size_t k = frames_.size();
      for (size_t seen = 0; k > 0 && seen < 8; --k, ++seen) {
        const std::string& f = nameOf(stack_[frames_[k - 1]].name);
        if (f != "td" && f != "th" && f != "caption")
          break;
      }
      const size_t start = k == 0 ? 0 : frames_[k - 1] + 1;
      auto it = ids_.find(name);
      if (it == ids_.end() || positions_[it->second].empty() ||
          positions_[it->second].back() < start)
        return;
      if (k < frames_.size() && frames_.size() - k > 8)
        return;
      drop(popTo(positions_[it->second].back()));
      return;
    }
    if (!inForeign() && formattingNames().count(name)) {
      // The list entry goes with its element (or alone, when the element was closed already).
      const int id = idOf(name);
      for (size_t k = active_.size(); k > 0 && !active_[k - 1].marker; --k) {
        if (active_[k - 1].name != id)
          continue;
        const long fat = active_[k - 1].at;
        if (fat < 0) {
          active_.erase(active_.begin() + static_cast<long>(k - 1));
          return;
        }
        break;
      }
    }
    const long at = openInFrame(name);
    if (at < 0)
      return;
    // A generic end tag stops at a special element open above its own.
    const bool special = !inForeign() && specialNames().count(name) > 0;
    if (!special && !specials_.empty() && specials_.back() > static_cast<size_t>(at))
      return;
    if (stack_[static_cast<size_t>(at)].formatting) {
      for (size_t k = active_.size(); k > 0 && !active_[k - 1].marker; --k) {
        if (active_[k - 1].at == at) {
          active_.erase(active_.begin() + static_cast<long>(k - 1));
          break;
        }
      }
    }
    drop(popTo(static_cast<size_t>(at)));
  }

  // Most formatting elements open at once (after the last marker) that are let through.
  static constexpr size_t kMaxFormatting = 32;

  std::string_view in_;
  size_t maxDepth_;
  std::vector<Entry> stack_;
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;              // by ID
  std::vector<std::vector<size_t>> positions_;  // per name: stack indexes of its open entries
  std::vector<size_t> frames_;                  // stack indexes of the scope boundaries
  std::vector<size_t> specials_;                // stack indexes of the special entries
  std::vector<Formatting> active_;
  std::string_view attributes_;                  // of the start tag being read
  size_t kept_ = 0;                              // entries on the stack that are not dropped
  std::vector<std::pair<size_t, size_t>> cuts_;  // byte ranges of dropped tags, ascending
};

}  // namespace

std::string LimitHTMLNesting(std::string_view html, size_t maxDepth) {
  return NestingScan(html, maxDepth).Run();
}

}  // namespace app::updater

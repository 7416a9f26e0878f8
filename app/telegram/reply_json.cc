#include "app/telegram/reply_json.h"

#include <charconv>

#include "app/base/ascii.h"

namespace app::telegram {
namespace {

using base::IsJSONSpace;
using nlohmann::json;

constexpr size_t kNone = std::string_view::npos;

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsJSONSpace(s[i])) ++i;
  return i;
}

// REQUIRES: s[i] == '"'. Just past the closing quote, or kNone.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return kNone;
}

// Just past the JSON value starting at s[i], found without checking it: strings with their
// escapes, brackets counted outside strings, anything else up to the next delimiter. Whether the
// value is valid is the parser's business.
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size())
    return kNone;
  if (s[i] == '"')
    return skipString(s, i);
  if (s[i] == '[' || s[i] == '{') {
    size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        if (i == kNone)
          return kNone;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0)
          return i + 1;
      }
      ++i;
    }
    return kNone;
  }
  while (i < s.size() && !IsJSONSpace(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// Calls member(rawKey, rawValue) for each member of the object `s` (white space around it
// allowed); rawKey keeps its quotes. False when `s` is not shaped as an object or `member`
// returns false.
template <typename F>
bool forEachMember(std::string_view s, F member) {
  size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{')
    return false;
  i = skipSpace(s, i + 1);
  if (i < s.size() && s[i] == '}')
    return skipSpace(s, i + 1) == s.size();
  for (;;) {
    if (i >= s.size() || s[i] != '"')
      return false;
    const size_t keyEnd = skipString(s, i);
    if (keyEnd == kNone)
      return false;
    const std::string_view key = s.substr(i, keyEnd - i);
    i = skipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':')
      return false;
    i = skipSpace(s, i + 1);
    const size_t valueEnd = skipValue(s, i);
    if (valueEnd == kNone || valueEnd == i)
      return false;
    if (!member(key, s.substr(i, valueEnd - i)))
      return false;
    i = skipSpace(s, valueEnd);
    if (i < s.size() && s[i] == ',') {
      i = skipSpace(s, i + 1);
      continue;
    }
    return i < s.size() && s[i] == '}' && skipSpace(s, i + 1) == s.size();
  }
}

// Calls element(rawValue) for each element of the array `s`. False when `s` is not shaped as an
// array.
template <typename F>
bool forEachElement(std::string_view s, F element) {
  size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '[')
    return false;
  i = skipSpace(s, i + 1);
  if (i < s.size() && s[i] == ']')
    return skipSpace(s, i + 1) == s.size();
  for (;;) {
    const size_t end = skipValue(s, i);
    if (end == kNone || end == i)
      return false;
    element(s.substr(i, end - i));
    i = skipSpace(s, end);
    if (i < s.size() && s[i] == ',') {
      i = skipSpace(s, i + 1);
      continue;
    }
    return i < s.size() && s[i] == ']' && skipSpace(s, i + 1) == s.size();
  }
}

std::optional<int64_t> updateIDIn(std::string_view element) {
  std::optional<int64_t> id;
  forEachMember(element, [&id](std::string_view key, std::string_view value) {
    if (key == "\"update_id\"") {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size())
        id = n;
    }
    return true;
  });
  return id;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at text[i], or -1.
int escapedUnit(const std::string& text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
    return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = hexDigit(text[k]);
    if (d < 0)
      return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

void RepairLoneSurrogates(std::string& text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\')
      continue;
    const int unit = escapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    const int next = escapedUnit(text, i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a whole pair
      continue;
    }
    text.replace(i, 6, "\\uFFFD");
    i += 5;
  }
}

std::optional<MemberwiseReply> ReadMemberwise(std::string_view text) {
  MemberwiseReply reply;
  reply.Value = json::object();
  bool resultList = false;
  const bool read = forEachMember(text, [&](std::string_view rawKey, std::string_view raw) {
    json key = json::parse(rawKey, nullptr, false);
    if (!key.is_string())
      return false;
    if (key.get_ref<const std::string&>() == "result" && raw.front() == '[') {
      json elements = json::array();
      const bool shaped = forEachElement(raw, [&](std::string_view element) {
        json value = json::parse(element, nullptr, false);
        if (value.is_discarded())
          reply.Unreadable.push_back(updateIDIn(element));
        else
          elements.push_back(std::move(value));
      });
      if (!shaped)
        return false;
      reply.Value["result"] = std::move(elements);
      resultList = true;
      return true;
    }
    json value = json::parse(raw, nullptr, false);
    if (value.is_discarded())
      return false;
    reply.Value[key.get<std::string>()] = std::move(value);
    return true;
  });
  // Only an update list is worth reading in parts; any other reply is refused whole.
  if (!read || !resultList || !reply.Value["result"].is_array())
    return std::nullopt;
  return reply;
}

}  // namespace app::telegram

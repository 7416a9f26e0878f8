// Reading Bot API reply bodies that a JSON parser refuses whole. One bad update (a lone surrogate
// escape, a number past double range) must not hide the updates around it: a refused reply would
// come back unchanged at every poll, and the bot would never get past it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::telegram {

// `text` (JSON) with every "\uXXXX" escape of a UTF-16 surrogate that is not part of a
// high-low pair replaced by "\uFFFD", in place (the escapes have the same length); everything
// else, escaped backslashes included, is left as it is.
void RepairLoneSurrogates(std::string& text);

// A reply object read member by member, the elements of its "result" array one by one.
struct MemberwiseReply {
  nlohmann::json Value;  // an object; "result" holds the elements that could be read
  // One per element of "result" that could not be read, with its "update_id" when the element
  // is an object whose "update_id" member is a whole number.
  std::vector<std::optional<int64_t>> Unreadable;
};

// Reads `text` as one JSON object whose members each parse on their own, except the elements of
// a "result" array, which may fail one by one. None when the text is not such an object (no
// "result" array, a member other than its elements does not parse, the object is cut short, text
// follows it).
std::optional<MemberwiseReply> ReadMemberwise(std::string_view text);

}  // namespace app::telegram

/*
 * Translates between the Bot API's JSON and the bot's own types, and decides what kind of text a
 * message holds. ParseAPIReply unwraps a reply body into its result or an error status;
 * ParseUpdate then reads a single update out of such a result into a message or an inline query.
 * RouteMessage sorts a message's text with the help of ParseCommand, and InlineAnswerJSON builds
 * the body that answers an inline query. The field readers check a value's type before converting
 * it, so a member of the wrong type reads like a missing one.
 */
#include "app/telegram/bot_api.h"

#include <re2/re2.h>

#include <algorithm>

#include "app/base/ascii.h"
#include "app/telegram/reply_json.h"
#include "trovel/base/utf8.h"

namespace app::telegram {

using nlohmann::json;
using nlohmann::ordered_json;
using trovel::Status;

namespace {

using base::EqualFoldASCII;

// The type check comes first because get<std::string>() throws on a value that isn't a string.
std::string stringOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Floating-point numbers count as missing, even whole ones: the parser stores 1e9 as a double, so
// it reads as 0.
int64_t intOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Never throws, whatever the value's type: a reply of the wrong shape must not end the poller.
bool boolOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A `from` that is absent or not an object leaves From unset. A chat ID that isn't an integer
// becomes 0, which ParseUpdate takes as the mark of a malformed message.
Message messageOf(const json& j) {
  Message m;
  m.MessageID = intOf(j, "message_id");
  if (auto chat = j.find("chat"); chat != j.end() && chat->is_object()) {
    m.Chat.ID = intOf(*chat, "id");
    m.Chat.Type = stringOf(*chat, "type");
  }
  if (auto from = j.find("from"); from != j.end() && from->is_object())
    m.From = ParseUser(*from);
  m.Text = stringOf(j, "text");
  return m;
}

}  // namespace

// Gives an ID only if it is an integer below INT64_MAX, so adding one to a returned ID can't
// overflow.
std::optional<int64_t> ParseUpdateID(const json& update) {
  if (!update.is_object())
    return std::nullopt;
  auto it = update.find("update_id");
  if (it == update.end() || !it->is_number_integer())
    return std::nullopt;
  // The parser stores non-negative integers as unsigned, so values from INT64_MAX up are refused
  // here, before the conversion to a signed type could change them. The check after it catches
  // INT64_MAX held as a signed value.
  if (it->is_number_unsigned() && it->get<uint64_t>() >= uint64_t{INT64_MAX})
    return std::nullopt;
  const int64_t id = it->get<int64_t>();
  if (id == INT64_MAX)
    return std::nullopt;
  return id;
}

User ParseUser(const json& j) {
  User u;
  if (!j.is_object())
    return u;
  u.ID = intOf(j, "id");
  u.IsBot = boolOf(j, "is_bot");
  u.FirstName = stringOf(j, "first_name");
  u.Username = stringOf(j, "username");
  return u;
}

// Reads the ID apart from the content, so an update with a malformed message still has its ID. If
// both kinds are present, the message wins and the inline query isn't looked at.
Update ParseUpdate(const json& update) {
  Update u;
  if (!update.is_object())
    return u;
  u.ID = ParseUpdateID(update);
  if (auto m = update.find("message"); m != update.end() && m->is_object()) {
    u.Message = messageOf(*m);
    if (u.Message->Chat.ID == 0)
      u.Malformed = "its message has no chat with a numeric ID";
  } else if (auto q = update.find("inline_query"); q != update.end() && q->is_object()) {
    InlineQuery query;
    query.ID = stringOf(*q, "id");
    query.Query = stringOf(*q, "query");
    query.Offset = stringOf(*q, "offset");
    if (auto from = q->find("from"); from != q->end())
      query.From = ParseUser(*from);
    // Has to come before the move below, which takes the ID out of `query`. Only the ID is
    // required: a query text or offset of the wrong type simply reads as empty.
    if (query.ID.empty())
      u.Malformed = "its inline query has no ID string";
    u.InlineQuery = std::move(query);
  }
  return u;
}

// Reports failures in the returned value rather than by throwing. Success needs both "ok": true
// and a 2xx HTTP status; with `{"ok":true,"result":1}` and status 502 the error is "HTTP status
// 502".
APIReply ParseAPIReply(std::string_view body, long httpStatus) {
  APIReply reply;
  try {
    // Both repairs go before parsing, since the parser rejects invalid UTF-8 and unpaired
    // surrogate escapes, and one bad character would then cost the whole reply.
    std::string text = trovel::utf8::Repaired(body);
    RepairLoneSurrogates(text);
    // The false turns exceptions off: malformed input gives a discarded value. A number out of
    // range, such as 1e400, ends the same way, and then the member-by-member reader tries to save
    // the rest.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      if (auto memberwise = ReadMemberwise(text)) {
        parsed = std::move(memberwise->Value);
        reply.Unreadable = std::move(memberwise->Unreadable);
      }
    }
    if (!parsed.is_object()) {
      reply.Unreadable.clear();
      // A bad HTTP status is named ahead of the parse failure, so an HTML error page sent with 502
      // reads as "HTTP status 502" and not as invalid JSON.
      reply.Result = httpStatus < 200 || httpStatus > 299
                         ? Status::Errorf("HTTP status {}", httpStatus)
                     : parsed.is_discarded() ? Status::Error("the reply is not valid JSON")
                                             : Status::Error("the reply is not a JSON object");
      return reply;
    }
    if (boolOf(parsed, "ok") && httpStatus >= 200 && httpStatus <= 299) {
      // Moved, not copied: a copy of a deeply nested value would recurse as deep.
      auto it = parsed.find("result");
      // A reply without a result still succeeds, with a JSON null.
      reply.Result = it != parsed.end() ? std::move(*it) : json();
      return reply;
    }
    // The list goes with a successful result only; an error reply carries none.
    reply.Unreadable.clear();
    const int64_t code = intOf(parsed, "error_code");
    std::string description = stringOf(parsed, "description");
    if (auto params = parsed.find("parameters"); params != parsed.end() && params->is_object()) {
      // Zero, negative and non-integer values leave RetryAfter unset. The cap of 3600 is applied
      // before the cast, so the value fits an int: 99999 becomes 3600.
      if (int64_t after = intOf(*params, "retry_after"); after > 0)
        reply.RetryAfter = static_cast<int>(std::min<int64_t>(after, 3600));
    }
    if (description.empty()) {
      description = httpStatus >= 200 && httpStatus <= 299
                        ? std::string("the reply is not an \"ok\": true object")
                        : fmt::format("HTTP status {}", httpStatus);
    }
    // An error code is appended when there is one: "Too Many Requests" with code 429 gives "Too
    // Many Requests (error 429)".
    reply.Result =
        Status::Error(code != 0 ? fmt::format("{} (error {})", description, code) : description);
  } catch (const std::exception& e) {
    reply.Result = Status::Errorf("the reply could not be read: {}", e.what());
  }
  return reply;
}

MessageRoute RouteMessage(std::string_view text, std::string_view botUsername) {
  MessageRoute route;
  if (text.empty())
    return route;
  // Tested before the command pattern, which would not match behind the bell character and would
  // let the text through as kText.
  if (text[0] == '\x07') {
    route.Kind = RouteKind::kIgnored;
    return route;
  }
  auto command = ParseCommand(text);
  if (!command) {
    route.Kind = RouteKind::kText;
    return route;
  }
  // A command without "@name" is accepted as meant for this bot. With a name, letter case doesn't
  // matter: "/cite@quoteBOT" reaches a bot called "QuoteBot".
  if (!command->BotName.empty() && !EqualFoldASCII(command->BotName, botUsername)) {
    route.Kind = RouteKind::kIgnored;
    return route;
  }
  route.Kind = RouteKind::kCommand;
  route.Command = std::move(command->Name);
  route.Payload = std::move(command->Payload);
  return route;
}

std::optional<Command> ParseCommand(std::string_view text) {
  // Compiled once, on first use, and never deleted, so no destructor runs at exit while another
  // thread might still be matching.
  static const RE2* const kPattern = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);  // bytes, whatever the text's encoding
    opts.set_log_errors(false);
    return new RE2(R"(^(/\w+)(@(\w+))?(\s|$)(.+)?)", opts);
  }();
  Command c;
  // The null arguments skip the groups that only hold the structure together. As "." stops at a
  // newline, "/cite@quoteBOT x y\nz" gives name "/cite", bot name "quoteBOT" and payload "x y".
  // "/cite@" doesn't match: after the name there must be "@" with a name, white space or the end.
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *kPattern, &c.Name,
                         static_cast<void*>(nullptr), &c.BotName, static_cast<void*>(nullptr),
                         &c.Payload))
    return std::nullopt;
  return c;
}

ordered_json InlineAnswerJSON(std::string_view queryID, const InlineAnswer& answer) {
  ordered_json body;
  body["inline_query_id"] = queryID;
  // Made an array explicitly, so that an answer without results is written as [] and not as null.
  ordered_json results = ordered_json::array();
  for (const auto& r : answer.Results) {
    ordered_json content;
    content["message_text"] = r.Content.MessageText;
    if (!r.Content.ParseMode.empty())
      content["parse_mode"] = r.Content.ParseMode;
    content["disable_web_page_preview"] = r.Content.DisableWebPagePreview;
    ordered_json v;
    v["id"] = r.ID;
    v["type"] = "video";
    v["input_message_content"] = std::move(content);
    v["video_url"] = r.VideoURL;
    v["mime_type"] = r.MimeType;
    v["thumb_url"] = r.ThumbURL;
    v["title"] = r.Title;
    results.push_back(std::move(v));
  }
  body["results"] = std::move(results);
  // Left out when unset, which differs from a cache time of 0: that one is written.
  if (answer.CacheTime)
    body["cache_time"] = *answer.CacheTime;
  body["is_personal"] = answer.IsPersonal;
  body["next_offset"] = answer.NextOffset;
  if (answer.Button) {
    ordered_json button;
    button["text"] = answer.Button->Text;
    button["start_parameter"] = answer.Button->StartParameter;
    body["button"] = std::move(button);
  }
  return body;
}

bool WellFormedToken(std::string_view token) {
  const size_t colon = token.find(':');
  // Rules out an empty part on either side, which all_of below would accept, being true for an
  // empty range.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size())
    return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto secret = [&](char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  };
  // The split is at the first colon. A second one lands in `rest`, where it isn't an allowed
  // character, so "12:ab" passes and "12:a:b" doesn't.
  const std::string_view id = token.substr(0, colon), rest = token.substr(colon + 1);
  return std::all_of(id.begin(), id.end(), digit) && std::all_of(rest.begin(), rest.end(), secret);
}

}  // namespace app::telegram

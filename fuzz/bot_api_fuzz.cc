// Bot API replies and the updates in them, on arbitrary bytes, as a server (or anything
// answering in its place) may send them. An input that starts with three decimal digits gives
// the HTTP status and the body after them; any other input is a body with status 200.
// Lone surrogate escapes read as U+FFFD; a body that still does not parse may give the
// readable part of an update list.
//
// Properties: ParseAPIReply and ParseUpdate never throw; for a body that parses (its lone
// surrogates repaired), a reply is a result exactly when it is a JSON object whose "ok" is true
// and the status is 2xx, and one that does not parse can only give an update list; an error has a
// message; a retry-after is within 1 to 3600 seconds. Every update read (from each element of a
// result list, from a result object, and from the body's own JSON value) has an ID below 2^63-1
// when it has one, and its IDs and texts are valid UTF-8 that survive re-encoding: written back as
// an update in an "ok" reply, they read back the same.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/telegram/bot_api.h"
#include "app/telegram/reply_json.h"
#include "trovel/base/utf8.h"

namespace {

using app::telegram::Update;
using nlohmann::json;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bot_api property violated: %s\n", what);
    std::abort();
  }
}

json userJSON(const app::telegram::User& u) {
  return {{"id", u.ID}, {"is_bot", u.IsBot}, {"first_name", u.FirstName}, {"username", u.Username}};
}

json encode(const Update& u) {
  json j = json::object();
  if (u.ID)
    j["update_id"] = *u.ID;
  if (u.Message) {
    json m = {{"message_id", u.Message->MessageID},
              {"chat", {{"id", u.Message->Chat.ID}, {"type", u.Message->Chat.Type}}},
              {"text", u.Message->Text}};
    if (u.Message->From)
      m["from"] = userJSON(*u.Message->From);
    j["message"] = std::move(m);
  }
  if (u.InlineQuery) {
    j["inline_query"] = {{"id", u.InlineQuery->ID},
                         {"from", userJSON(u.InlineQuery->From)},
                         {"query", u.InlineQuery->Query}};
  }
  return j;
}

bool sameUser(const app::telegram::User& a, const app::telegram::User& b) {
  return a.ID == b.ID && a.IsBot == b.IsBot && a.FirstName == b.FirstName &&
         a.Username == b.Username;
}

bool same(const Update& a, const Update& b) {
  if (a.ID != b.ID || a.Message.has_value() != b.Message.has_value() ||
      a.InlineQuery.has_value() != b.InlineQuery.has_value())
    return false;
  if (a.Message) {
    const auto &x = *a.Message, &y = *b.Message;
    if (x.MessageID != y.MessageID || x.Chat.ID != y.Chat.ID || x.Chat.Type != y.Chat.Type ||
        x.Text != y.Text || x.From.has_value() != y.From.has_value() ||
        (x.From && !sameUser(*x.From, *y.From)))
      return false;
  }
  if (a.InlineQuery) {
    const auto &x = *a.InlineQuery, &y = *b.InlineQuery;
    if (x.ID != y.ID || x.Query != y.Query || !sameUser(x.From, y.From))
      return false;
  }
  return true;
}

void checkUpdate(const json& value) {
  const Update u = app::telegram::ParseUpdate(value);
  if (u.ID)
    require(*u.ID < INT64_MAX, "an update ID has a next one");
  if (!u.ID && !u.Message && !u.InlineQuery)
    return;
  // A message only when there is an object to read it from.
  if (u.Message)
    require(value.contains("message") && value["message"].is_object(), "a message has an object");
  std::string body;
  try {
    body = json{{"ok", true}, {"result", json::array({encode(u)})}}.dump();
  } catch (const std::exception&) {
    require(false, "texts read from an update are valid UTF-8");
  }
  app::telegram::APIReply again = app::telegram::ParseAPIReply(body, 200);
  require(again.Result.ok() && again.Result->is_array() && again.Result->size() == 1,
          "a re-encoded update reads as an ok reply");
  require(same(app::telegram::ParseUpdate((*again.Result)[0]), u),
          "an update's IDs and texts survive re-encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> exact(new char[size]);
  if (size)
    std::memcpy(exact.get(), data, size);
  std::string_view input(exact.get(), size);
  long status = 200;
  if (input.size() >= 3 && std::isdigit(static_cast<unsigned char>(input[0])) &&
      std::isdigit(static_cast<unsigned char>(input[1])) &&
      std::isdigit(static_cast<unsigned char>(input[2]))) {
    status = std::strtol(std::string(input.substr(0, 3)).c_str(), nullptr, 10);
    input.remove_prefix(3);
  }
  try {
    app::telegram::APIReply reply = app::telegram::ParseAPIReply(input, status);
    std::string repaired = trovel::utf8::Repaired(input);
    app::telegram::RepairLoneSurrogates(repaired);
    const json model = json::parse(repaired, nullptr, false);
    const bool ok = model.is_object() && model.contains("ok") && model["ok"].is_boolean() &&
                    model["ok"].get<bool>() && status >= 200 && status <= 299;
    if (!model.is_discarded()) {
      require(reply.Result.ok() == ok,
              "a result exactly for an \"ok\": true object and a 2xx status");
      require(reply.Unreadable.empty(), "no unreadable update in a reply that parses whole");
    } else if (reply.Result.ok()) {
      // Read member by member: only an update list can have been recovered.
      require(reply.Result->is_array(), "a reply read member by member holds an update list");
      require(status >= 200 && status <= 299, "a result only for a 2xx status");
    }
    if (!reply.Result.ok())
      require(reply.Unreadable.empty(), "unreadable updates only beside a result");
    if (!reply.Result.ok())
      require(!reply.Result.status().message().empty(), "an error has a message");
    if (reply.RetryAfter)
      require(*reply.RetryAfter >= 1 && *reply.RetryAfter <= 3600, "retry-after in 1..3600");
    if (reply.Result.ok()) {
      if (reply.Result->is_array()) {
        for (const json& u : *reply.Result) checkUpdate(u);
      } else {
        checkUpdate(*reply.Result);
      }
    }
    if (!model.is_discarded())
      checkUpdate(model);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    require(false, "no exception escapes the reply and update readers");
  }
  return 0;
}

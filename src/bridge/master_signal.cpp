/*
 * Turns a master's JSON body into a signal ready to queue, or into a refusal with its reply and
 * log text. The payload is built first, and every later check and the summary read orderData from
 * that payload rather than from the body. Checks run from the outer shape inwards, so the helpers
 * behind them can count on an object.
 */
#include "bridge/master_signal.h"

#include "common/json_rules.h"

namespace korvane::bridge {

using common::member;
using common::member_non_empty;

namespace {

// A copied body keeps its own account members; `account` is written only into a rebuilt payload,
// and only when not empty.
Json payload_of(const Json& body, const std::string& user_key, const std::string& account) {
  Json payload;
  if (body.contains("orderData") && body.contains("userID")) {
    payload = body;
    payload["userID"] = user_key;
  } else {
    payload = Json::object();
    payload["userID"] = user_key;
    const Json* order_data = common::first_member(body, {"orderData", "order_data"});
    // A missing orderData becomes null here, which the caller then refuses as required.
    payload["orderData"] = order_data ? *order_data : Json();
    if (!account.empty())
      payload["accountNumber"] = account;
    for (const char* key : {"accountServer", "accountCompany"}) {
      if (const Json* value = member(body, key))
        payload[key] = *value;
    }
  }
  payload.erase("cloudUrl");
  payload.erase("cloud_url");
  return payload;
}

// Names a refused deleteOrder for the log. Null and arrays are let through before the call, so the
// default is left with numbers.
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "text";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

bool is_actionable(const Json& order_data) {
  const Json* remove = member(order_data, "deleteOrder");
  return member_non_empty(order_data, "sendorder") || member_non_empty(order_data, "SendOrder") ||
         (remove != nullptr && remove->is_array() && !remove->empty()) ||
         member_non_empty(order_data, "modifyOrder") || member_non_empty(order_data, "ModifyOrder");
}

// The leading close instructions whose text fits MAX_DETAIL_CLOSE_BYTES, into `summary`.
void add_closes(Json& summary, const Json& closes) {
  if (!closes.is_array() || common::dump_compact(closes).size() <= MAX_DETAIL_CLOSE_BYTES) {
    summary["deleteOrder"] = closes;
    return;
  }
  Json kept = Json::array();
  // Starts with the two brackets and adds a comma per instruction. Three closes of 2000 bytes give
  // 2003, 4004, then 6005: two are kept and deleteOrderCount is 3. If the first alone is too long,
  // the array stays empty beside the count.
  size_t size = 2;
  for (const Json& close : closes) {
    size += common::dump_compact(close).size() + 1;
    if (size > MAX_DETAIL_CLOSE_BYTES)
      break;
    kept.push_back(close);
  }
  summary["deleteOrder"] = std::move(kept);
  summary["deleteOrderCount"] = closes.size();
}

Json summary_of(const Json& order_data) {
  Json summary = Json::object();
  if (member_non_empty(order_data, "deleteOrder"))
    add_closes(summary, order_data.at("deleteOrder"));
  if (member_non_empty(order_data, "sendorder")) {
    const Json& send = order_data.at("sendorder");
    summary["sendorder"] = send.is_array() ? send.size() : 1;
  }
  if (member_non_empty(order_data, "modifyOrder"))
    summary["modifyOrder"] = true;
  return summary;
}

}  // namespace

std::variant<MasterSignal, SignalRefusal> read_master_signal(const Json& body, std::string user_key,
                                                             std::string account) {
  MasterSignal signal;
  signal.payload = payload_of(body, user_key, account);
  const Json& order_data = signal.payload["orderData"];
  if (order_data.is_null())
    return SignalRefusal{"orderData required", ""};
  if (!order_data.is_object())
    return SignalRefusal{"orderData must be object", ""};
  // A null deleteOrder passes as if absent, so the signal may still stand on its other fields.
  if (const Json* remove = member(order_data, "deleteOrder");
      remove != nullptr && !remove->is_null() && !remove->is_array()) {
    return SignalRefusal{
        "deleteOrder must be a JSON array",
        "master/signal rejected: deleteOrder must be list, got " + kind_of(*remove)};
  }
  if (!is_actionable(order_data)) {
    return SignalRefusal{"orderData has no actionable fields",
                         "master/signal rejected: empty orderData userKey=" + user_key};
  }
  signal.closes = member_non_empty(order_data, "deleteOrder");
  signal.summary = summary_of(order_data);
  // Moved only now, since the payload and the refusal above still read the key.
  signal.user_key = std::move(user_key);
  signal.account = std::move(account);
  return signal;
}

}  // namespace korvane::bridge

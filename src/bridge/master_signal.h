#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "base/json.h"

namespace korvane::bridge {

// The close instructions a signal's summary carries, as JSON text; the ring holds 200 events and
// a fan-out adds one per follower, so a huge deleteOrder must not be copied into each.
inline constexpr size_t MAX_DETAIL_CLOSE_BYTES = 4096;

// A master's signal, read once from the body it came in: the payload followers and the cloud
// are given, and what the events and the queues know of its orderData.
struct MasterSignal {
  std::string user_key;
  std::string account;
  // The body itself when it carries both orderData and userID, otherwise rebuilt from the
  // members the service knows; userID set to the user key, no cloud URL.
  Json payload;
  // Its deleteOrder is non-empty: a full queue drops other signals before it.
  bool closes = false;
  // The compact summary carried by master_signal and fanout events: deleteOrder as sent,
  // sendorder as a count, modifyOrder as true, each only when non-empty. A deleteOrder longer
  // than MAX_DETAIL_CLOSE_BYTES is cut to its first instructions that fit, and
  // deleteOrderCount then gives how many it held.
  Json summary;
};

// Why a body is no signal: the 400 reply's message, and the warning to log ("" for none).
struct SignalRefusal {
  std::string message;
  std::string warning;
};

// The body of a master's signal (a JSON object) read as one: refused when its orderData is
// missing or not an object, its deleteOrder is there but not an array, or it asks for nothing
// (no sendorder, SendOrder, non-empty deleteOrder, modifyOrder or ModifyOrder).
std::variant<MasterSignal, SignalRefusal> read_master_signal(const Json& body, std::string user_key,
                                                             std::string account);

}  // namespace korvane::bridge

/*
 * Turns the power board's JSON requests into reply text: a SET of "open_relay" switches the relay
 * on, "close_relay" switches it off, and anything else, unparsable text included, gets an error
 * object.
 */
#include "power_board.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace qorsim {

std::string PowerBoard::answer(const char* request, size_t len) {
  ++requests;
  cJSON* req = cJSON_ParseWithLength(request, len);
  const cJSON* target = req ? cJSON_GetObjectItem(req, "reqTarget") : nullptr;
  const cJSON* method = req ? cJSON_GetObjectItem(req, "method") : nullptr;
  std::string reply;
  if (cJSON_IsString(target) && cJSON_IsString(method) && strcmp(method->valuestring, "SET") == 0 &&
      (strcmp(target->valuestring, "open_relay") == 0 || strcmp(target->valuestring, "close_relay") == 0)) {
    // A lost request returns before the relay changes, so it counts as a request and as a loss but
    // never as a switch.
    if (!lose.empty() && lose == target->valuestring) {
      ++lost;
      cJSON_Delete(req);
      return {};
    }
    bool on = strcmp(target->valuestring, "open_relay") == 0;
    if (on != relay_on) ++switches;
    relay_on = on;
    reply = std::string("{\"reqTarget\":\"") + target->valuestring + "\",\"relay\":\"" + (on ? "on" : "off") + "\"}";
  } else {
    reply = "{\"error\":\"unsupported request\"}";
  }
  cJSON_Delete(req);
  return reply;
}

}  // namespace qorsim

// The joint group's record (internal to the library).
#ifndef QORV3_GROUP_INTERNAL_H
#define QORV3_GROUP_INTERNAL_H

#include <memory>
#include <string>

#include "client/json_request.h"
#include "client/qor_interface.h"
#include "client/reg_commands.h"
#include "qorv3_group.h"

struct cJSON;

struct qor_group_t {
  size_t n = 0;
  net_recv_mode_e mode = net_recv_mode_e::YIELD_WAIT;
  uint32_t sdk_header_version = 0;
  // The firmware minimums Init gates with: the caller's header's (set by
  // QORGroup's constructor), the library's for a group made by the flat
  // function.
  uint32_t min_m4_ver = AC3::QOR::kMinM4Ver;
  uint32_t min_m7_ver = AC3::QOR::kMinM7Ver;
  std::unique_ptr<AC3::QOR[]> joints;
  std::unique_ptr<std::string[]> ips;
  // Records the group opened for joints that are not connected (by Init
  // before its handshakes, by StopAll), kept until a handshake hands the
  // record to its joint or the group ends.
  std::unique_ptr<qor_interface_t*[]> spare;
  std::unique_ptr<ret_e[]> results;
  // Per call: the record each joint's exchange uses (null: it takes no part),
  // its counter value, its reply filter's context and its part in the wait.
  std::unique_ptr<qor_interface_t*[]> live;
  std::unique_ptr<uint16_t[]> cnts;
  std::unique_ptr<qor_reply_ctx[]> ctxs;
  std::unique_ptr<qor_net_party[]> parties;
  std::unique_ptr<qor_json_answer[]> json;
  std::unique_ptr<comm_timeout_protect_raw_t[]> protect;
  qor_net_waitset* waitset = nullptr;

  // What a control cycle touches per joint, side by side, so that a cycle over
  // dozens of joints reads a few cache lines per joint instead of lines spread
  // over each joint's 40 KB record: the joint's sockets, copied from its
  // record once it has one (a record, once made, keeps its sockets until the
  // group ends). With the joints' QOR objects (record pointer and frame
  // counter, 24 bytes each) and the NoAck set-points built one after the other
  // in one frame of the group's, a NoAck set-point over the group touches the
  // caller's values, these and the socket.
  struct hot_joint {
    qor_interface_t* record = nullptr;  // whose sockets these are (null: none yet)
    int32_t reg_sock = -1;
    int32_t subs_sock = -1;
  };
  std::unique_ptr<hot_joint[]> hot;
  rmaio_tx_frame_t noack_frame{};

  // Joint i's hot state, brought up to date with its record (null: not
  // connected).
  hot_joint* hot_of(size_t i);

  ~qor_group_t();
};

// The configuration query of every connected joint (the class's only; its
// records hold texts, so it is no function for foreign callers).
int qor_group_get_comm_config(qor_group_t* group, const AC3::QOR::comm_req_get_t* req,
                              AC3::QOR::comm_resp_get_t* resp, double timeout_ms, int max_retry);

#endif

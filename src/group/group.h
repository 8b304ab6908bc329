// The joint group's record (internal to the library).
#ifndef QORV3_GROUP_INTERNAL_H
#define QORV3_GROUP_INTERNAL_H

#include <memory>
#include <string>

#include "client/json_request.h"
#include "client/qor_interface.h"
#include "client/reg_commands.h"
#include "group/group_stream.h"
#include "qorv3_group.h"
#include "qorv3_stream.h"
#include "subs/subs_stream.h"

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

  // The group's stream socket. The default is the shared socket: a read over
  // the group then costs one system call per period instead of one or more
  // per joint, which is most of a 1 kHz cycle's reading cost at dozens of
  // joints; per-joint sockets stay an option for a program that wants a deep
  // queue per joint (a recorder that may stall).
  bool shared_stream = true;
  qor_group_stream stream;
  qor_source_table sources;
  // Joint i's way to its share of the socket (its record's subs_source while
  // it streams here).
  struct joint_io {
    qor_subs_io io;
    qor_group_t* group;
    uint32_t joint;
  };
  std::unique_ptr<joint_io[]> io;
  // Per joint, what the group's GetSubsData has taken so far in this call.
  std::unique_ptr<qor_subs_pick[]> picks;
  // A joint's frame count while it is read alone (indexed by joint).
  std::unique_ptr<size_t[]> frame_counts;
  // Whether joint i's stream comes to the group's socket.
  bool streams_here(size_t i) const {
    const qor_interface_t* r = hot[i].record;
    return r != nullptr && r->subs_source == &io[i].io;
  }
  std::unique_ptr<uint32_t[]> source_ips;  // joint i's address (host order; 0: none usable)
  // Opens the socket (once) and builds the source table.
  int open_stream();
  // Where joint i is to stream to (address and port, host order) to reach the
  // group's socket; false when it cannot (not connected, an address the
  // group cannot tell apart, or reached through another host address): it
  // streams to its own socket.
  bool stream_host(size_t i, uint32_t host[2]) const;

  ~qor_group_t();
};

// The configuration query of every connected joint (the class's only; its
// records hold texts, so it is no function for foreign callers).
int qor_group_get_comm_config(qor_group_t* group, const AC3::QOR::comm_req_get_t* req,
                              AC3::QOR::comm_resp_get_t* resp, double timeout_ms, int max_retry);

// The stream reads over the group's socket (group_stream_read.cpp).
int qor_group_shared_subs_data(qor_group_t* g, AC3::QOR::subs_data_t* out);
int qor_group_shared_subs_frames(qor_group_t* g, AC3::subs_frame_t* frames, size_t frame_size, size_t capacity,
                                 size_t* counts, AC3::subs_stream_stats_t* stats, size_t stats_size);
// One joint's lossless read of its share of the group's socket (Joint(i) alone).
int qor_group_joint_subs_frames(qor_interface_t* r, AC3::subs_frame_t* frames, size_t frame_size, int capacity,
                                int* count, AC3::subs_stream_stats_t* stats);

#endif

// Command paths allocate nothing: every register command, every NoAck
// set-point, the subscription set-up and read, a repeated ParseErrCode and
// the power board's relay requests run with the C allocator counted on the
// calling thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qorv3.h"
#include "qorv3_group.h"
#include "qorv3_power.h"
#include "qorv3_stream.h"
#include "support/scripted_peer.h"

// Every sanitizer with a run-time of its own (address, thread, memory, leak,
// hardware-assisted address) owns malloc: a second definition here would
// either clash with its interceptors or bypass them. clang names each one
// through __has_feature, gcc only some with __SANITIZE_*__; the build defines
// QORV3_SANITIZER_OWNS_MALLOC for the others.
#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__) || \
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer) || __has_feature(leak_sanitizer) || defined(QORV3_SANITIZER_OWNS_MALLOC)
#define QORV3_COUNTING_ALLOCATOR 0  // the sanitizer owns malloc
#else
#define QORV3_COUNTING_ALLOCATOR 1
#endif

#if QORV3_COUNTING_ALLOCATOR
// The executable's malloc family takes precedence over libc's for every
// library it loads, qorv3 and libstdc++ (operator new) included. Only calls
// made by the test thread while counting are counted: the peer's thread
// allocates freely.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

static __thread bool t_counting;
static __thread long t_allocations;

void* malloc(size_t n) {
  if (t_counting) ++t_allocations;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  if (t_counting) ++t_allocations;
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  if (t_counting) ++t_allocations;
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;

TEST(NoAllocation, CommandPathsAllocateNothing) {
#if !QORV3_COUNTING_ALLOCATOR
  GTEST_SKIP() << "allocations are not counted under a sanitizer that owns malloc";
#else
  ScriptedPeer peer("127.0.24.1");
  peer.AnswerHandshake();
  // Answered by the peer's thread: its allocations are not this thread's.
  peer.ServeRegisters(std::make_shared<RegisterFile>());
  QOR q;
  ASSERT_EQ(q.Init("127.0.24.1", QOR::net_recv_mode_e::YIELD_WAIT), ret::SUCCESS);

  QOR::pvctte_t p;
  QOR::temp_vbus_t t;
  QOR::err_code_t e;
  QOR::pid_param_t pid;
  QOR::pd_param_t pd;
  QOR::type_subversion_t ts;
  QOR::comm_timeout_protect_config_t ct;
  QOR::subs_config_t sc;
  QOR::subs_data_t sd;
  AC3::subs_frame_t frame_buf[4];
  AC3::subs_stream_stats_t stream_stats;
  QOR::parsed_err_code_t parsed;
  QOR::err_code_t all_ones;
  for (auto& w : all_ones.arr) w = 0xFFFFFFFF;
  QOR::ParseErrCode(all_ones, parsed);  // the list's storage, once

  t_allocations = 0;
  t_counting = true;
  const ret results[] = {
      q.EnableControl(QOR::ctrl_mode_e::POSITION_MODE, 1000, 1),
      q.EnableControl(QOR::ctrl_mode_e::TORQUE_MODE, 1000, 1),
      q.SetPosition(0.1, 0, 0, 1000, 1),
      q.SetPositionNoAck(0.1, 0, 0),
      q.SetPDPositionVelocity(0.1, 0, 0, 1000, 1),
      q.SetPDPositionVelocityNoAck(0.1, 0, 0),
      q.SetVelocity(1, 0, 1000, 1),
      q.SetVelocityNoAck(1, 0),
      q.SetTorque(1, 1000, 1),
      q.SetTorqueNoAck(1),
      q.SetCurrent(1, 1000, 1),
      q.SetCurrentNoAck(1),
      q.GetPVCTTe(p, 1000, 1),
      q.GetTempVbus(t, 1000, 1),
      q.GetErrCode(e, 1000, 1),
      q.GetPIDParams(pid, 1000, 1),
      q.SetPIDParams(1, 2, 3, 1000, 1),
      q.GetPDParams(pd, 1000, 1),
      q.SetPDParams(1, 2, 1000, 1),
      q.GetTypeSubversion(ts, 1000, 1),
      q.CommTimeoutProtect(ct, 1000, 1),
      q.SetAbsEncoderZero(1000, 1),
      q.DisableControl(1000, 1),
      q.EnableSubscribe(sc, 1000, 1),
      QOR::ParseErrCode(all_ones, parsed),
  };
  const ret subs = q.GetSubsData(sd);  // nothing queued: TIMEOUT, after the keep-alive check
  size_t nframes = 0;
  const ret frames = AC3::GetSubsFrames(q, frame_buf, 4, nframes, stream_stats);
  t_counting = false;

  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], ret::SUCCESS) << "call " << i;
  EXPECT_EQ(subs, ret::TIMEOUT);
  EXPECT_EQ(frames, ret::TIMEOUT);
  EXPECT_EQ(parsed.vec.size(), 126u);
  EXPECT_EQ(t_allocations, 0);

  // The counter does see the library's allocations: the JSON configuration
  // query builds and parses its trees on the heap.
  QOR::comm_req_get_t rq;
  QOR::comm_resp_get_t rs;
  t_allocations = 0;
  t_counting = true;
  const ret json = q.GetCommConfig(rq, rs, 1000, 1);
  t_counting = false;
  EXPECT_EQ(json, ret::SUCCESS);
  EXPECT_GT(t_allocations, 0);
#endif
}

TEST(NoAllocation, PowerBoardRequestsAllocateNothing) {
#if !QORV3_COUNTING_ALLOCATOR
  GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#else
  ScriptedPeer board("127.0.24.2", {kPortPower});
  board.Handle(kPortPower, [](const Bytes& req) {
    const bool on = std::string(req.begin(), req.end()).find("open_relay") != std::string::npos;
    return Action::ReplyText(on ? R"({"relay":"on"})" : R"({"relay":"off"})");
  });
  AC3::QORPowerBoard b("127.0.24.2");
  ASSERT_EQ(b.Status(), ret::SUCCESS);
  t_allocations = 0;
  t_counting = true;
  const ret on = b.OpenRelay(1000, 1);
  const ret off = b.CloseRelay(1000, 1);
  const size_t size = b.LastAnswerSize();
  t_counting = false;
  EXPECT_EQ(on, ret::SUCCESS);
  EXPECT_EQ(off, ret::SUCCESS);
  EXPECT_EQ(size, 15u);
  EXPECT_EQ(t_allocations, 0);
#endif
}

TEST(NoAllocation, GroupCallsAllocateNothingAfterConstruction) {
#if !QORV3_COUNTING_ALLOCATOR
  GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#else
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  for (const char* ip : {"127.0.24.3", "127.0.24.4"}) {
    peers.push_back(std::make_unique<ScriptedPeer>(ip));
    peers.back()->AnswerHandshake();
    peers.back()->ServeRegisters(std::make_shared<RegisterFile>());
  }
  AC3::QORGroup g({"127.0.24.3", "127.0.24.4"});
  ASSERT_EQ(g.Init(), ret::SUCCESS);
  const double v[2] = {0.1, 0.2};
  QOR::pvctte_t p[2];
  QOR::temp_vbus_t t[2];
  QOR::err_code_t e[2];
  QOR::pid_param_t pid[2];
  QOR::pd_param_t pd[2];
  QOR::type_subversion_t ts[2];
  QOR::comm_timeout_protect_config_t ct[2];
  QOR::subs_config_t sc;
  QOR::subs_data_t sd[2];
  AC3::subs_frame_t frames[2 * 4];
  size_t counts[2];
  AC3::subs_stream_stats_t stream_stats[2];

  t_allocations = 0;
  t_counting = true;
  const ret results[] = {
      g.EnableControl(QOR::ctrl_mode_e::POSITION_MODE, 1000, 1),
      g.SetPosition(v, nullptr, v, 1000, 1),
      g.SetPositionNoAck(v, v, v),
      g.SetPDPositionVelocity(v, v, v, 1000, 1),
      g.SetPDPositionVelocityNoAck(v, v, nullptr),
      g.SetVelocity(v, v, 1000, 1),
      g.SetVelocityNoAck(v, v),
      g.SetTorque(v, 1000, 1),
      g.SetTorqueNoAck(v),
      g.SetCurrent(v, 1000, 1),
      g.SetCurrentNoAck(v),
      g.GetPVCTTe(p, 1000, 1),
      g.GetTempVbus(t, 1000, 1),
      g.GetErrCode(e, 1000, 1),
      g.GetPIDParams(pid, 1000, 1),
      g.SetPIDParams(v, v, v, 1000, 1),
      g.GetPDParams(pd, 1000, 1),
      g.SetPDParams(v, v, 1000, 1),
      g.GetTypeSubversion(ts, 1000, 1),
      g.CommTimeoutProtect(ct, 1000, 1),
      g.SetAbsEncoderZero(1000, 1),
      g.DisableControl(1000, 1),
      g.StopAll(1000, 1),
      g.EnableSubscribe(sc, 1000, 1),
  };
  const ret subs = g.GetSubsData(sd);  // nothing queued: TIMEOUT for each joint
  const ret subs_frames = AC3::GetSubsFrames(g, frames, 4, counts, stream_stats);
  t_counting = false;

  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], ret::SUCCESS) << "call " << i;
  EXPECT_EQ(subs, ret::TIMEOUT);
  EXPECT_EQ(subs_frames, ret::TIMEOUT);
  EXPECT_EQ(t_allocations, 0);
#endif
}

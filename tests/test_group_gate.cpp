// QORGroup::Init gates firmware with the minimums of the caller's header, as
// each AC3::QOR object does with its own: the inline constructor hands them to
// the library. A caller built with a newer header (minimum M4 213 here)
// refuses firmware that the library's own minimums (212) would let pass.
// Addresses 127.11.2.0/24.
#include <gtest/gtest.h>

// The constructor that takes the minimums is the one the header's inline
// constructor calls; reach it to play a caller with other minimums.
#define private public
#include "qorv3_group.h"
#undef private

#include "support/scripted_peer.h"

using namespace qortest;
using QOR = AC3::QOR;

TEST(GroupGate, InitUsesTheCallersHeaderMinimums) {
  ScriptedPeer peer("127.11.2.1");
  peer.AnswerHandshake("1.2.212.209");
  const std::vector<std::string> ips{"127.11.2.1"};
  AC3::QORGroup newer(ips, QOR::net_recv_mode_e::YIELD_WAIT, QOR::kSdkHeaderVersion, 213, QOR::kMinM7Ver);
  EXPECT_EQ(newer.Init(200, 0), QOR::ret_e::SDK_VER_NOT_MATCH);
  AC3::QORGroup same(ips);  // this header's minimums: 212 / 209
  EXPECT_EQ(same.Init(200, 0), QOR::ret_e::SUCCESS);
}

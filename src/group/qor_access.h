// The joint group's access to the two private members of AC3::QOR it shares
// with the joint's own methods: the interface record and the frame counter;
// and the stream's access to a QORGroup's record (its group form lives
// beside the stream read, in qorv3_stream.h).
// A joint used through the group and through its own methods must be one
// actuator connection with one counter sequence (the late-answer rule counts
// on counters that rise by one per request on a record), and the class's
// public header is fixed, so it cannot name the group a friend.
#ifndef QORV3_QOR_ACCESS_H
#define QORV3_QOR_ACCESS_H

#include <cstdint>

#include "qorv3.h"
#include "qorv3_group.h"

namespace qor_access {

qor_interface_t*& record(AC3::QOR& joint);
uint16_t& frame_cnt(AC3::QOR& joint);
// The header version the object passes to Init (the group's stand-in for
// "no joint" gets one no library accepts: group_class.cpp).
uint32_t& sdk_header_version(AC3::QOR& joint);
// Null for a group that could not be made (its Status() says why).
qor_group_t* group(AC3::QORGroup& group);

}  // namespace qor_access

#endif

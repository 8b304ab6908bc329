// The library's access to the private members of AC3::QOR that the joint
// group and the lossless stream read share with the class's own methods (the
// interface record and the frame counter), and to a QORGroup's record. Both
// classes name AC3::qor_access their friend: a joint used through a group and
// through its own methods must be one actuator connection with one counter
// sequence (the late-answer rule counts on counters that rise by one per
// request on a record).
#ifndef QORV3_QOR_ACCESS_H
#define QORV3_QOR_ACCESS_H

#include <cstdint>

#include "qorv3.h"
#include "qorv3_group.h"

namespace AC3 {

struct qor_access {
  static qor_interface_t*& record(QOR& joint) { return joint.interface_handle; }
  static const qor_interface_t* record(const QOR& joint) { return joint.interface_handle; }
  static uint16_t& frame_cnt(QOR& joint) { return joint.frame_cnt; }
  // The header version the object passes to Init (the group's stand-in for
  // "no joint" gets one no library accepts: group_class.cpp).
  static uint32_t& sdk_header_version(QOR& joint) { return joint.sdk_header_version; }
  // Null for a group that could not be made (its Status() says why).
  static qor_group_t* group(QORGroup& group) { return group.group_; }
};

}  // namespace AC3

// The short name the library's sources use.
using qor_access = AC3::qor_access;

#endif

// AC3::GetSubsFrames and AC3::GetSubsStats on an AC3::QOR, GetSubsFrames on
// an AC3::QORGroup: functions beside the classes (their methods are the
// specified ones), reaching the object's record through the classes' friend,
// qor_access.
#include "client/qor_interface.h"
#include "group/group.h"
#include "group/qor_access.h"
#include "qorv3_stream.h"
#include "subs/subs_stream.h"

namespace AC3 {

// The records' first layouts: grow them only at their end, and keep these
// figures (a record of the first layout says so with its size).
static_assert(sizeof(subs_frame_t) == 120 && sizeof(subs_stream_stats_t) == 72, "the first layouts");

QOR::ret_e GetSubsFrames(QOR& qor, subs_frame_t* frames, size_t capacity, size_t& count, subs_stream_stats_t& stats) {
  count = 0;
  qor_interface_t* r = qor_access::record(qor);
  if (r == nullptr) return ret_e::INTERFACE_HANDLE_ERR;
  size_t stride = 0;
  if (frames == nullptr || capacity == 0 || !qor_subs_record_size(stats.size, sizeof stats, &stride)) {
    return ret_e::ARG_ERR;
  }
  // One call never takes more than a drain's bound anyway.
  const int cap = capacity > static_cast<size_t>(kMaxQueuedPerLook) ? kMaxQueuedPerLook : static_cast<int>(capacity);
  int n = 0;
  int res = 0;
  if (r->subs_source != nullptr) {
    // The joint streams to its group's socket: its share of it.
    if (!qor_subs_record_size(frames[0].size, sizeof *frames, &stride)) return ret_e::ARG_ERR;
    res = qor_group_joint_subs_frames(r, frames, stride, cap, &n, &stats);
  } else {
    res = qor_subs_get_frames(r, frames, cap, &n, &stats);
  }
  count = static_cast<size_t>(n);
  return static_cast<ret_e>(res);
}

QOR::ret_e GetSubsStats(QOR& qor, subs_stream_stats_t& stats) {
  qor_interface_t* r = qor_access::record(qor);
  if (r == nullptr) return ret_e::INTERFACE_HANDLE_ERR;
  size_t stride = 0;
  if (!qor_subs_record_size(stats.size, sizeof stats, &stride)) return ret_e::ARG_ERR;
  qor_subs_report(&r->subs, &stats);
  return ret_e::SUCCESS;
}

QOR::ret_e GetSubsFrames(QORGroup& group, subs_frame_t* frames, size_t capacity, size_t* counts,
                         subs_stream_stats_t* stats) {
  qor_group_t* g = qor_access::group(group);
  if (g == nullptr) return group.Status();
  return static_cast<ret_e>(qor_group_get_subs_frames(g, frames, capacity, counts, stats));
}

}  // namespace AC3

extern "C" {

int qor_get_subs_frames(qor_t* qor, qor_subs_frame_t* frames, size_t capacity, size_t* count,
                        qor_subs_stream_stats_t* stats) {
  if (qor == nullptr) return static_cast<int>(ret_e::INTERFACE_HANDLE_ERR);
  if (count == nullptr || stats == nullptr) return static_cast<int>(ret_e::ARG_ERR);
  return static_cast<int>(AC3::GetSubsFrames(*qor, frames, capacity, *count, *stats));
}

int qor_get_subs_stats(qor_t* qor, qor_subs_stream_stats_t* stats) {
  if (qor == nullptr) return static_cast<int>(ret_e::INTERFACE_HANDLE_ERR);
  if (stats == nullptr) return static_cast<int>(ret_e::ARG_ERR);
  return static_cast<int>(AC3::GetSubsStats(*qor, *stats));
}

}  // extern "C"

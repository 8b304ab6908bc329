/* Compiled with -std=c99 -Wall -Wextra -Wpedantic -Werror: every header
   that declares C functions, all in one translation unit, in any order. */
#include "qorv3_trace.h"
#include "qorv3_stream.h"
#include "qorv3_power.h"
#include "qorv3_group.h"
#include "qorv3_flat.h"
#include "qorv3_c.h"

int qorv3_c_header_check(void) {
  qor_t* joint = NULL;
  qor_subs_config_t config;
  qor_subs_frame_t frames[4];
  size_t count = 0;
  qor_subs_stream_stats_t stats = {sizeof(qor_subs_stream_stats_t), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int r = qor_create(&joint, QORV3_SDK_HEADER_VERSION);
  qor_subs_config_init(&config);
  frames[0].size = (uint16_t)sizeof frames[0]; /* the array's stride */
  if (r == QOR_SUCCESS) r = qor_init(joint, "127.16.0.1", QOR_YIELD_WAIT, NULL);
  if (r == QOR_SUCCESS) r = qor_enable_subscribe(joint, &config, QORV3_DEFAULT_TIMEOUT_MS, QORV3_DEFAULT_MAX_RETRY);
  if (r == QOR_SUCCESS) r = qor_get_subs_frames(joint, frames, 4, &count, &stats);
  if (r == QOR_SUCCESS) r = qor_get_subs_stats(joint, &stats);
  qor_destroy(joint);
  qorv3_set_trace_sink(qorv3_trace_discard, NULL);
  return qor_ret_name(r)[0] + (int)count + (int)qor_group_size(NULL);
}

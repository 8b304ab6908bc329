/* qorv3 from C: the power board, one actuator (connect, read, decode the
   error words, query its identity), then a group of actuators driven in
   position mode for half a second with every stream frame recorded, and
   disabled on every way out.

     basic_c [BASE [COUNT [BOARD]]]

   BASE is the first actuator's address (default 127.0.10.1, qorsim's first),
   COUNT the size of the group (default 2: BASE and the addresses after it),
   BOARD the power board's address (default: the one built into the library).
   Built as C99 with every warning an error, on Linux and Windows. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorv3_c.h"
#include "qorv3_group.h"
#include "qorv3_power.h"
#include "qorv3_stream.h"

#ifdef _WIN32
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
static void sleep_ms(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void sleep_ms(unsigned ms) {
  struct timespec t;
  t.tv_sec = (time_t)(ms / 1000);
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

#define TO 20.0  /* ms per attempt: holds on a busy machine */
#define RETRY 2  /* attempts after the first */
#define MAX_JOINTS 16
#define FRAMES 64 /* stream frames read per joint and period, at most */

static int ok(const char* what, int r) {
  if (r != QOR_SUCCESS) fprintf(stderr, "%s failed: %s (%d)\n", what, qor_ret_name(r), r);
  return r == QOR_SUCCESS;
}

/* The power board on its own: switches the robot's power on. */
static int power_up(const char* address) {
  qor_power_board_t* board = NULL;
  char answer[128];
  int r = qor_power_board_open(address, &board);
  if (ok("qor_power_board_open", r) && ok("qor_power_board_open_relay", r = qor_power_board_open_relay(board, TO, RETRY))) {
    qor_power_board_last_answer(board, answer, sizeof answer);
    printf("power board %s: relay on, it answered %s\n", qor_power_board_address(board), answer);
  }
  qor_power_board_destroy(board);
  return r;
}

/* One actuator: identity, status and error words. */
static int one_joint(const char* ip) {
  qor_t* joint = NULL;
  qor_type_subversion_t model;
  qor_pvctte_t s;
  qor_temp_vbus_t tv;
  qor_err_code_t err;
  qor_parsed_err_code_item_t items[QOR_MAX_PARSED_ERRORS];
  qor_comm_req_get_t req;
  qor_comm_config_t identity;
  size_t count = 0, i;
  int r = qor_create(&joint, QORV3_SDK_HEADER_VERSION);
  if (!ok("qor_create", r)) return r;
  if (!ok("qor_init", r = qor_init(joint, ip, QOR_YIELD_WAIT, NULL)) ||
      !ok("qor_get_type_subversion", r = qor_get_type_subversion(joint, &model, TO, RETRY)) ||
      !ok("qor_get_pvctte", r = qor_get_pvctte(joint, &s, TO, RETRY)) ||
      !ok("qor_get_temp_vbus", r = qor_get_temp_vbus(joint, &tv, TO, RETRY)) ||
      !ok("qor_get_err_code", r = qor_get_err_code(joint, &err, TO, RETRY)))
    goto done;
  printf("%s: model %s (%s)\n", ip, model.type, model.sub_version);
  printf("pos %.4f rad  vel %.4f rad/s  cur %.3f A  MOS %.1f C  coil %.1f C  vbus %.2f V\n", s.pos, s.vel, s.cur,
         tv.mos, tv.coil, tv.vbus);

  qor_parse_err_code(&err, items, QOR_MAX_PARSED_ERRORS, &count);
  printf("%u error bit(s) set\n", (unsigned)count);
  for (i = 0; i < count; ++i)
    printf("  level %d  word %u bit %2u  0x%04X  %s\n", items[i].err_level, items[i].err_u32_index,
           items[i].err_bit_index, items[i].parsed_code, items[i].str_for_log);

  memset(&req, 0, sizeof req);
  req.name = req.mac_address = req.static_IP = req.DHCP_enable = true;
  memset(&identity, 0, sizeof identity);
  identity.size = sizeof identity; /* the record says how big it is: it may grow */
  if (ok("qor_get_comm_config", r = qor_get_comm_config(joint, &req, &identity, TO, RETRY)))
    printf("name %s  MAC %s  address %s  DHCP %s\n", identity.name.valid ? identity.name.text : "?",
           identity.mac_address.valid ? identity.mac_address.text : "?",
           identity.static_IP.valid ? identity.static_IP.text : "?",
           identity.DHCP_enable_valid ? (identity.DHCP_enable ? "on" : "off") : "?");
done:
  qor_destroy(joint);
  return r;
}

/* The address `i` places after `base` (the last number counts up). */
static void address_after(const char* base, int i, char out[16]) {
  unsigned a, b, c, d;
  if (sscanf(base, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) a = b = c = d = 0;
  sprintf(out, "%u.%u.%u.%u", a & 255, b & 255, c & 255, (d + (unsigned)i) & 255);
}

/* A group: every joint in position mode, a slow sine for half a second with
   every stream frame read each period, then disabled whatever happened. */
static int group_run(const char* base, int n) {
  char names[MAX_JOINTS][16];
  const char* ips[MAX_JOINTS];
  double target[MAX_JOINTS];
  qor_pvctte_t start[MAX_JOINTS];
  static qor_subs_frame_t frames[MAX_JOINTS * FRAMES];
  size_t counts[MAX_JOINTS];
  qor_subs_stream_stats_t stats[MAX_JOINTS];
  qor_subs_config_t config;
  qor_group_t* group = NULL;
  int r, i, period, enabled = 0;
  for (i = 0; i < n; ++i) {
    address_after(base, i, names[i]);
    ips[i] = names[i];
  }
  memset(stats, 0, sizeof stats);
  /* Records that grow: the first record's size tells the library the layout
     this program was built with (the stride of both arrays). */
  frames[0].size = (uint16_t)sizeof frames[0];
  stats[0].size = (uint32_t)sizeof stats[0];
  r = qor_group_create(&group, ips, (size_t)n, QOR_YIELD_WAIT, QORV3_SDK_HEADER_VERSION);
  if (!ok("qor_group_create", r)) return r;
  qor_subs_config_init(&config);
  config.freq = 1000;
  if (!ok("qor_group_init", r = qor_group_init(group, 1000, 3)) ||
      !ok("qor_group_enable_subscribe_all", r = qor_group_enable_subscribe_all(group, &config, TO, RETRY)) ||
      !ok("qor_group_get_pvctte", r = qor_group_get_pvctte(group, start, TO, RETRY)))
    goto done;
  enabled = 1; /* from here on, every way out disables (a partly enabled group too) */
  if (!ok("qor_group_enable_control_all", r = qor_group_enable_control_all(group, QOR_POSITION_MODE, TO, RETRY)))
    goto done;
  for (period = 0; period < 250; ++period) {
    for (i = 0; i < n; ++i) target[i] = start[i].pos + 0.2 * sin(period * 0.025);
    if (!ok("qor_group_set_position_noack", r = qor_group_set_position_noack(group, target, NULL, NULL))) goto done;
    r = qor_group_get_subs_frames(group, frames, FRAMES, counts, stats);
    if (r != QOR_SUCCESS && r != QOR_TIMEOUT) { /* TIMEOUT: some joint had no new frame this period */
      ok("qor_group_get_subs_frames", r);
      goto done;
    }
    sleep_ms(2);
  }
  r = QOR_SUCCESS;
  for (i = 0; i < n; ++i) {
    const qor_subs_frame_t* last = counts[i] > 0 ? &frames[i * FRAMES + counts[i] - 1] : NULL;
    printf("%s: %llu frames recorded, %lld lost, %llu late, %llu repeated; last pos %.4f rad (target %.4f)\n",
           names[i], (unsigned long long)stats[i].frames, (long long)stats[i].lost,
           (unsigned long long)stats[i].late, (unsigned long long)stats[i].duplicates, last ? last->pvct.pos : NAN,
           target[i]);
    if (stats[i].frames == 0) r = QOR_TIMEOUT;
  }
done:
  if (enabled) {
    int off = qor_group_stop_all(group, TO, RETRY);
    if (ok("qor_group_stop_all", off)) printf("every joint disabled\n");
    if (r == QOR_SUCCESS) r = off;
  }
  qor_group_destroy(group);
  return r;
}

int main(int argc, char** argv) {
  const char* base = argc > 1 ? argv[1] : "127.0.10.1";
  int n = argc > 2 ? atoi(argv[2]) : 2;
  const char* board = argc > 3 ? argv[3] : qor_power_board_default_address();
  if (n < 1 || n > MAX_JOINTS) {
    fprintf(stderr, "usage: basic_c [BASE [COUNT (1-%d) [BOARD]]]\n", MAX_JOINTS);
    return 2;
  }
  if (power_up(board) != QOR_SUCCESS || one_joint(base) != QOR_SUCCESS || group_run(base, n) != QOR_SUCCESS)
    return 1;
  return 0;
}

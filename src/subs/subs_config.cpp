// Subscription configuration: which registers the actuator pushes, at which
// rate and keep-alive, and to which host endpoint.
#include <cstdio>

#include "client/qor_interface.h"
#include "client/reg_commands.h"
#include "rmaio/reg_map.h"
#include "rmaio/trace.h"

namespace {

constexpr int R(ret_e r) { return static_cast<int>(r); }
constexpr int kMaxItems = reg::reg_subs_item.count;
constexpr int kMaxRun = 8;

}  // namespace

int qor_req_config_subscribe(qor_interface_t* r, const AC3::QOR::subs_config_t* c, uint16_t cnt,
                              const uint32_t* host_to) {
  // The keep-alive pacing follows the latest configuration, also when it
  // switches the stream off; refreshes go out only while it asks for a stream
  // (enabled, with at least one register selected). It is recorded before the
  // exchange: an actuator whose acknowledgement was lost may well stream.
  r->subs_keepalive_ns = static_cast<uint64_t>(static_cast<double>(c->keepalive_time_ms) * 1000000.0);
  r->subs_last_keepalive_ns = qor_net_realtime_ns();
  r->subs.active = 0;  // set below once items are packed

  rmaio::start(&r->tx_frame, rmaio::kRead, cnt);
  uint32_t item_count = 0;
  if (c->enable != 0) {
    const struct {
      uint32_t flag;
      uint16_t addr;
    } selection[] = {
        {c->pos, reg::reg_pos},
        {c->vel, reg::reg_vel},
        {c->cur, reg::reg_cur},
        {c->tor, reg::reg_tor},
        {c->tor_em, reg::reg_tor_e},
        {c->error, reg::reg_err_code.addr},
        {c->error_ext2, static_cast<uint16_t>(reg::reg_err_code.addr + 1)},
        {c->error_ext3, static_cast<uint16_t>(reg::reg_err_code.addr + 2)},
        {c->error_ext4, static_cast<uint16_t>(reg::reg_err_code.addr + 3)},
        {c->error_ext5, static_cast<uint16_t>(reg::reg_err_code.addr + 4)},
        {c->error_ext6, static_cast<uint16_t>(reg::reg_err_code.addr + 5)},
        {c->error_ext7, static_cast<uint16_t>(reg::reg_err_code.addr + 6)},
        {c->error_ext8, static_cast<uint16_t>(reg::reg_err_code.addr + 7)},
        {c->temp_mos, reg::reg_temp_mos},
        {c->temp_coil, reg::reg_temp_coil},
        {c->vbus, reg::reg_vbus},
    };
    for (uint8_t& s : r->subs_select) s = 0;
    for (const auto& s : selection) {
      if (s.flag != 0) r->subs_select[s.addr] = 1;
    }

    // Pack runs of consecutive selected registers (at most 8 each) into item
    // words: a read data head in the low half, the rate in the high half.
    uint32_t run_len = 0;
    uint32_t run_start = 0;
    auto emit = [&] {
      const uint32_t word = run_start * 32 + (run_len - 1) * 4 + static_cast<uint32_t>(c->freq) * 65536u;
      rmaio_pc2qor_add_write_feedback(&r->tx_frame, static_cast<uint16_t>(reg::reg_subs_item.addr + item_count),
                                      &word, 1);
      ++item_count;
      run_len = 0;
    };
    for (uint32_t addr = 0; addr < RMAIO_REG_COUNT; ++addr) {
      if (r->subs_select[addr]) {
        if (run_len == 0) run_start = addr;
        if (++run_len == kMaxRun) emit();
      } else if (run_len > 0) {
        emit();
      }
      if (item_count == kMaxItems) {
        qor_trace(
            "Warning: qor_interface_enable_subscribe: item count exceeds max limit (%d), some items may be "
            "ignored.\n",
            kMaxItems);
        break;
      }
    }
    // A run still open at the top of the address space is closed as the last
    // item (no flag of the record can select registers that high).
    if (run_len > 0 && item_count < static_cast<uint32_t>(kMaxItems)) emit();
    r->subs.active = item_count > 0 ? 1 : 0;

    uint32_t host_ip = 0;
    uint16_t host_port = 0;
    if (host_to != nullptr) {
      host_ip = host_to[0];
      host_port = static_cast<uint16_t>(host_to[1]);
    } else if (qor_net_local_addr(r->subs_sock, &host_ip, &host_port) != 0) {
      std::perror("getsockname failed");
      return R(ret_e::NET_ERR);
    }
    const uint32_t host[] = {c->keepalive_time_ms, host_ip, host_port};
    rmaio_pc2qor_add_write_feedback(&r->tx_frame, reg::reg_subs_host.addr, host, reg::reg_subs_host.count);
  }
  rmaio_pc2qor_add_write_feedback(&r->tx_frame, reg::reg_subs_item_count, &item_count, 1);
  return R(ret_e::SUCCESS);
}

extern "C" {

int qor_interface_config_subscribe(qor_interface_t* r, const AC3::QOR::subs_config_t* c, double timeout_ms,
                                   int max_retry, uint16_t cnt) {
  // The joint's own configuration points its stream at its own socket, where
  // its reads look from now on (a group's socket no longer).
  r->subs_source = nullptr;
  if (int res = qor_req_config_subscribe(r, c, cnt); res != 0) return res;
  // Only a reply with a success status for every register written confirms
  // that the actuator holds this configuration.
  bool writes_ok = false;
  const int got = qor_reg_exchange(r, timeout_ms, max_retry, &writes_ok);
  return qor_finish_write(got, writes_ok);
}

}  // extern "C"

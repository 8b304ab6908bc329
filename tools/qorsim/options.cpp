#include "options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "journal.h"
#include "json_service.h"
#include "sim_net.h"

#ifndef QORSIM_DEFAULT_POWER_BOARD
// Can be replaced at compile time by defining QORSIM_DEFAULT_POWER_BOARD; otherwise the board
// listens on 127.0.0.1.
#define QORSIM_DEFAULT_POWER_BOARD "127.0.0.1"
#endif
#ifndef QORSIM_VERSION
// Shown by --version and built into the default sub-version text.
#define QORSIM_VERSION "0"
#endif

namespace qorsim {

namespace {

// Returns 2, the exit code of every usage error, so callers can write return usage_error(...).
int usage_error(const std::string& message) {
  std::fprintf(stderr, "qorsim: %s\nRun with --help for more information.\n", message.c_str());
  return 2;
}

// Fills up to eight words from a comma list and leaves the rest 0. For example, "0x8,0,4" gives
// {8,0,4,0,0,0,0,0}. Base 0 in strtoull accepts hex with 0x, octal with a leading 0, and decimal.
bool parse_error_words(const std::string& text, uint32_t words[8]) {
  size_t start = 0;
  for (int i = 0; i < 8; ++i) words[i] = 0;
  // The loop runs one pass past the eighth word, so a ninth part is seen and refused instead of
  // being dropped.
  for (int i = 0; i <= 8 && start <= text.size(); ++i) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty part fails, which covers "1,,2" and a trailing comma.
    if (i == 8 || part.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(part.c_str(), &end, 0);
    // Text left after the number ("12x") or a value above 32 bits fails.
    if (*end != '\0' || v > 0xFFFFFFFFull) return false;
    words[i] = static_cast<uint32_t>(v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
  return false;
}

// CLI11's range checks compare, and NaN compares false with everything: a
// floating-point option must first be a finite number. The bounds are the
// control channel's, so both ways of setting a value accept the same values.
const CLI::Validator kFinite(
    [](std::string& text) {
      // strtod must use up the whole text. Words like "nan" and "inf", and overflow such as
      // "1e999", fail the isfinite test.
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return "expected a finite number, got " + text;
      return std::string();
    },
    "");
// An unsigned option would read "-1" as its largest value.
const CLI::Validator kNotNegative(
    [](std::string& text) {
      // Leading blanks are skipped, so "  -3" is refused just like "-3".
      size_t i = text.find_first_not_of(" \t");
      if (i != std::string::npos && text[i] == '-') return "expected a number that is not negative, got " + text;
      return std::string();
    },
    "");
const CLI::Range kProbability(0.0, 1.0);
// 600000 ms is ten minutes.
const CLI::Range kMilliseconds(0, 600000);
// The lower bound is above zero because the model divides by inertia and kt.
const CLI::Range kPositiveParam(1e-9, 1e6);
const CLI::Range kSignedParam(-1e6, 1e6);

}  // namespace

int parse_options(int argc, char** argv, Options* opt) {
  CLI::App app{
      "qorsim: virtual actuators and power board for testing programs that use the qorv3 library.\n"
      "Each actuator listens on its own loopback address: JSON service on UDP 2334, registers on 2340,\n"
      "subscription stream from 2342; the power board answers relay requests on UDP 2333.\n"
      "Prints one line starting with \"qorsim ready:\" on stdout once every port is bound, and exits\n"
      "cleanly on SIGINT or SIGTERM.",
      "qorsim"};
  app.footer(
      "qorsim is a loopback test tool: every address it binds (actuators, power board, control) and every\n"
      "address it streams to must lie in 127.0.0.0/8; anything else is refused.\n"
      "Probabilities are numbers from 0 to 1. The control channel (UDP, JSON) changes faults of a running\n"
      "simulator: see docs/qorsim.md.");
  app.set_version_flag("--version", std::string("qorsim ") + QORSIM_VERSION);

  // These values are kept as text and checked after the parse. The default base matches
  // Options::base, 0x7F000A01.
  std::string base = "127.0.10.1", power = QORSIM_DEFAULT_POWER_BOARD, control, errors, malformed_kind = "version";
  bool no_power = false, no_control = false;
  // Set before add_option so that --help shows these values as the defaults.
  opt->firmware = kDefaultFirmware;
  opt->type_text = "QOR-V3-SIM";
  opt->sub_version = std::string("qorsim-") + QORSIM_VERSION;

  // A count of 0 is refused below when --no-power-board is also given.
  app.add_option("-n,--count", opt->count, "Number of actuators (0: the power board alone)")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option("-b,--base", base, "Address of the first actuator; the others follow it")->capture_default_str();
  app.add_option("--power-board", power, "Address of the power board (port 2333)")->capture_default_str();
  app.add_flag("--no-power-board", no_power, "Run without the power board (so several simulators can run at once)");
  app.add_option("--control", control, "Control channel ADDR:PORT (default: the base address, port 2399)");
  app.add_flag("--no-control", no_control, "Run without the control channel");
  app.add_option("--fw", opt->firmware, "Firmware version every actuator reports (1.2.211.999 fails the gate)")
      ->capture_default_str();
  app.add_option("--type", opt->type_text, "Type text (registers 1008-1015, at most 32 bytes)")->capture_default_str();
  app.add_option("--sub-version", opt->sub_version, "Sub-version text (registers 1016-1023, at most 32 bytes)")
      ->capture_default_str();
  app.add_option("--reboot-ms", opt->reboot_ms, "How long a rebooting actuator stays silent, ms")
      ->check(kMilliseconds)
      ->capture_default_str();
  app.add_option("--turnaround-us", opt->turnaround_us,
                 "Processing time of every actuator before each register answer, in microseconds")
      ->check(CLI::Range(0u, 1000000u))
      ->capture_default_str();

  auto* faults = app.add_option_group("Faults", "Fault injection, for every actuator (see also --silent)");
  FaultSettings& f = opt->faults;
  // The seed is unsigned 64-bit, so without this check "-1" would become its largest value.
  faults->add_option("--seed", opt->seed, "Seed of the fault generators")->check(kNotNegative)->capture_default_str();
  faults->add_option("--drop", f.drop, "Probability that a reply or stream frame is lost")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--drop-in", f.drop_in, "Probability that a request is lost on its way in")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--duplicate", f.duplicate, "Probability that a reply or frame is sent twice")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--delay", f.delay, "Probability that a reply or frame is held back --delay-ms")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--delay-ms", f.delay_ms, "Hold-back time of delayed datagrams, ms")
      ->check(kMilliseconds)
      ->capture_default_str();
  faults->add_option("--reorder", f.reorder, "Probability that a reply or frame is overtaken by the next one")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--malformed", f.malformed, "Probability that a reply or frame is corrupted")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--malformed-kind", malformed_kind, "Corruption: version, type, encrypt or truncate")
      ->capture_default_str();
  // With the delimiter, "--silent 0,2" gives {0,2}; the indices are checked against --count after
  // the parse.
  faults->add_option("--silent", opt->silent, "Indices of actuators that neither answer nor act (comma list)")
      ->delimiter(',');
  faults->add_option("--errors", errors, "Error words to raise on every actuator: W0,...,W7 (hex with 0x)");
  // Resolved after the parse: "echo" leaves f.reply_cnt unchanged, "free" selects kFreeCnt, and a
  // number up to 65535 is used as is.
  std::string reply_cnt = "echo";
  faults->add_option("--omit-read", f.omit_read, "Probability that a register reply leaves out its last read run")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--late", f.late, "Probability that a register reply is held until the next one has gone out")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--empty-before", f.empty_before,
                     "Probability that an empty datagram precedes a register reply")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--refuse-write", f.refuse_write,
                     "Probability that a request's last write-with-feedback head is refused (status 0x3, not applied)")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--reply-cnt", reply_cnt,
                     "Frame counter of every register reply: echo (the request's), free (the actuator's own,\n"
                     "one up per reply) or 0-65535")
      ->capture_default_str();
  // "random" leaves f.forge_cnt at its FaultSettings default; only "ahead" or a number change it.
  std::string forge_cnt = "random";
  faults->add_option("--forge", f.forge,
                     "Probability that a forged reply (other values, every write reported done) goes out\n"
                     "from the actuator's address just before a register reply")
      ->check(kFinite)
      ->check(kProbability);
  faults->add_option("--forge-cnt", forge_cnt, "Counter of the forged replies: ahead (the request's + 1), random or 0-65535")
      ->capture_default_str();
  auto* board = app.add_option_group("Power board", "Faults of the power board");
  board->add_option("--board-delay-ms", opt->board_delay_ms, "Every answer of the power board leaves this late, ms")
      ->check(kMilliseconds)
      ->capture_default_str();
  // IsMember refuses any other word at parse time.
  board->add_option("--board-lose", opt->board_lose,
                    "The power board loses every request of this kind: open_relay, close_relay or none")
      ->check(CLI::IsMember({"none", "open_relay", "close_relay"}))
      ->capture_default_str();
  app.add_option("--journal", opt->journal,
                 "Keep a journal of the last N register requests answered and stream frames built (control: journal)")
      ->check(CLI::Range(size_t{0}, kJournalMaxCapacity));

  auto* model = app.add_option_group("Model", "Physical model of every actuator");
  ModelParams& m = opt->model;
  model->add_option("--inertia", m.inertia, "Joint inertia, kg·m²")
      ->check(kFinite)
      ->check(kPositiveParam)
      ->capture_default_str();
  model->add_option("--kt", m.kt, "Torque constant, N·m/A")->check(kFinite)->check(kPositiveParam)->capture_default_str();
  model->add_option("--current-limit", m.current_limit, "Current limit, A")
      ->check(kFinite)
      ->check(kPositiveParam)
      ->capture_default_str();
  model->add_option("--load-torque", m.load_torque, "External torque on the joint, N·m")
      ->check(kFinite)
      ->check(kSignedParam)
      ->capture_default_str();
  model->add_option("--vbus", m.vbus_nominal, "Supply voltage, V")
      ->check(kFinite)
      ->check(kPositiveParam)
      ->capture_default_str();

  app.add_option("--pcap", opt->pcap,
                 "Record every datagram sent and received (all services and the control channel) to this pcap\n"
                 "file, readable by Wireshark and tshark (decoded with tools/wireshark/qorv3.lua)");

  app.add_option("--send-control", opt->send_control,
                 "Client mode: send this JSON command to the control channel of a running qorsim\n"
                 "(at --control, or the --base address port 2399), print the reply and exit");

  // CLI11 signals --help, --version and bad input as exceptions. app.exit prints the message and
  // returns 0 for the first two; every other code becomes 2, matching usage_error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }

  if (!parse_ipv4(base, &opt->base)) return usage_error("--base: not an IPv4 address: " + base);
  uint64_t last = uint64_t{opt->base} + static_cast<uint64_t>(opt->count > 0 ? opt->count - 1 : 0);
  if (!is_loopback(opt->base) || last > 0x7FFFFFFFull)
    return usage_error("--base: the actuators' addresses must lie in 127.0.0.0/8");
  opt->power_board = !no_power;
  // The board address is parsed only when the board runs, so a bad --power-board next to
  // --no-power-board is not an error.
  if (opt->power_board) {
    if (!parse_ipv4(power, &opt->power_ip)) return usage_error("--power-board: not an IPv4 address: " + power);
    if (!is_loopback(opt->power_ip))
      return usage_error("--power-board: " + power +
                         " is not a loopback address (pass --power-board 127.x.y.z or --no-power-board)");
  }
  if (opt->count == 0 && !opt->power_board)
    return usage_error("--count 0 with --no-power-board leaves nothing to simulate");
  opt->control = !no_control;
  // Without --control the channel uses the base address and the port from Options (2399).
  // --control is still checked when --no-control is given.
  opt->control_ip = opt->base;
  if (!control.empty()) {
    if (!parse_endpoint(control, &opt->control_ip, &opt->control_port))
      return usage_error("--control: expected ADDR:PORT, got " + control);
    if (!is_loopback(opt->control_ip)) return usage_error("--control: the address must lie in 127.0.0.0/8");
  }
  if (!parse_malform_kind(malformed_kind, &f.malformed_kind))
    return usage_error("--malformed-kind: expected version, type, encrypt or truncate");
  // "ahead" and "random" are words; anything else must be a decimal counter.
  if (forge_cnt == "ahead") {
    f.forge_cnt = FaultSettings::kForgeAhead;
  } else if (forge_cnt != "random") {
    char* end = nullptr;
    unsigned long v = std::strtoul(forge_cnt.c_str(), &end, 10);
    // strtoul would accept "-1", "+5" and " 5", so the first character must be a digit. Too-large
    // values are caught by the 65535 bound: "70000" fails and "42" gives 42.
    if (forge_cnt.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(forge_cnt[0])) || v > 65535)
      return usage_error("--forge-cnt: expected ahead, random or a counter from 0 to 65535");
    f.forge_cnt = static_cast<int32_t>(v);
  }
  if (reply_cnt == "free") {
    f.reply_cnt = FaultSettings::kFreeCnt;
  } else if (reply_cnt != "echo") {
    char* end = nullptr;
    unsigned long v = std::strtoul(reply_cnt.c_str(), &end, 10);
    if (reply_cnt.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(reply_cnt[0])) || v > 65535)
      return usage_error("--reply-cnt: expected echo, free or a counter from 0 to 65535");
    f.reply_cnt = static_cast<int32_t>(v);
  }
  // When --errors is absent, f.errors keeps its default.
  if (!errors.empty() && !parse_error_words(errors, f.errors))
    return usage_error("--errors: expected up to eight comma-separated 32-bit words");
  // Each index must be from 0 to count-1; with --count 0 every index is refused.
  for (int i : opt->silent)
    if (i < 0 || i >= opt->count) return usage_error("--silent: no actuator " + std::to_string(i));
  // size() counts bytes, so multibyte UTF-8 text reaches the limit with fewer characters.
  if (opt->type_text.size() > 32 || opt->sub_version.size() > 32)
    return usage_error("--type and --sub-version hold at most 32 bytes");
  // -1 tells main to go on, because every exit code is 0 or more.
  return -1;
}

}  // namespace qorsim

// qorsim's command line refuses every numeric value the control channel
// refuses: NaN, infinities, negatives where a quantity cannot be negative,
// values past the bounds. Each refusal names the option and exits with 2
// before anything is bound. Addresses: 127.0.67.0/24.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/qorsim_process.h"

using namespace qortest;

namespace {

struct Outcome {
  int status = -1;  // wait status, -1 if it did not exit in time
  std::string err;  // standard error
};

// Runs qorsim to its end with stdout discarded and stderr captured.
Outcome RunToExit(const std::vector<std::string>& args) {
  Outcome o;
  int err[2];
  // pipe2 with O_CLOEXEC keeps the original pipe ends out of the child; only the dup2 action below
  // hands it the write end as its stderr. If the pipe cannot be made, the outcome keeps status -1.
  if (pipe2(err, O_CLOEXEC) != 0) return o;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  std::vector<std::string> argv_s{QorsimProcess::Path()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, QorsimProcess::Path(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so that read reports end of file once qorsim closes stderr;
  // otherwise the loop would only end at the ten-second bound.
  close(err[1]);
  if (rc != 0) {
    close(err[0]);
    return o;
  }
  // Reads until qorsim closes stderr (it exits) or a generous bound passes
  // (it started serving: the value was taken).
  int64_t end = SimNowMs() + 10000;
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    int64_t left = end - SimNowMs();
    // Ends the loop when the bound passes or poll does not report the descriptor ready.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
    char buf[512];
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    o.err.append(buf, static_cast<size_t>(n));
  }
  close(err[0]);
  // Past the bound, qorsim is taken to be serving and is killed; the status then stays -1, which
  // the refusal test reports as the value being taken.
  if (SimNowMs() >= end) kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped in both cases, so no zombie is left behind.
  waitpid(pid, &status, 0);
  if (SimNowMs() < end) o.status = status;
  return o;
}

}  // namespace

TEST(QorsimOptions, RefusesNonFiniteNegativeAndOutOfRangeNumbers) {
  ASSERT_STRNE(QorsimProcess::Path(), "") << "qorsim was not built";
  // Each entry is one option and one value. The out-of-range values sit just past a bound, such as
  // 1.0001 for --reorder and 600001 for --delay-ms; the next test accepts the bounds themselves,
  // such as --delay-ms 600000.
  const std::vector<std::vector<std::string>> refused = {
      {"--drop", "nan"},           {"--drop", "-0.1"},          {"--drop-in", "inf"},
      {"--duplicate", "NaN"},      {"--delay", "-inf"},         {"--reorder", "1.0001"},
      {"--malformed", "nan"},      {"--delay-ms", "-1"},        {"--delay-ms", "600001"},
      {"--reboot-ms", "-1"},       {"--reboot-ms", "nan"},      {"--seed", "-1"},
      {"--seed", " -5"},           {"--seed", "nan"},           {"--inertia", "nan"},
      {"--inertia", "0"},          {"--inertia", "-0.01"},      {"--kt", "inf"},
      {"--current-limit", "1e300"}, {"--vbus", "-48"},          {"--load-torque", "nan"},
      {"--load-torque", "-inf"},   {"--load-torque", "2e6"},    {"--count", "nan"},
      {"--count", "-1"},           {"--omit-read", "nan"},      {"--late", "-0.5"},
      {"--empty-before", "inf"},   {"--refuse-write", "NaN"},   {"--journal", "-1"},
      {"--turnaround-us", "-1"},   {"--turnaround-us", "nan"},  {"--turnaround-us", "1000001"},
      {"--turnaround-us", " -5"},   {"--board-delay-ms", "-1"},  {"--board-delay-ms", "nan"},
      {"--board-lose", "reboot"},
  };
  for (const auto& bad : refused) {
    // All cases share one base address, which works only because each refused run exits before
    // binding anything.
    std::vector<std::string> args{"--base", "127.0.67.1", "--no-power-board", "--no-control"};
    args.insert(args.end(), bad.begin(), bad.end());
    Outcome o = RunToExit(args);
    const std::string what = bad[0] + " " + bad[1];
    // ASSERT stops at the first value that was taken, since that run had to be killed and its
    // stderr proves nothing.
    ASSERT_NE(o.status, -1) << what << " was taken: qorsim started";
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 2) << what << " status " << o.status;
    EXPECT_NE(o.err.find(bad[0]), std::string::npos) << what << ": the message does not name the option: " << o.err;
  }
}

// Every value lies exactly on a bound. The status queries confirm that three of them were stored
// as given, and a clean stop must exit with 0.
TEST(QorsimOptions, AcceptsTheBoundsThemselves) {
  QorsimProcess p;
  ASSERT_TRUE(p.Start({"--base", "127.0.67.2", "--no-power-board", "--drop", "0", "--duplicate", "1",
                       "--delay-ms", "600000", "--reboot-ms", "0", "--seed", "18446744073709551615", "--inertia",
                       "1e6", "--load-torque", "-1e6", "--vbus", "1e-9", "--turnaround-us", "1000000"}));
  EXPECT_EQ(p.Status("faults.duplicate"), 1.0);
  EXPECT_EQ(p.Status("faults.delay_ms"), 600000.0);
  EXPECT_EQ(p.Status("turnaround_us"), 1000000.0);
  int status = p.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

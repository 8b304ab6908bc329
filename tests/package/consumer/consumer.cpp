// Links against the installed library and calls into it without a network:
// an uninitialised object refuses commands, and error decoding needs none.
#include <qorv3.h>
#include <qorv3_group.h>
#include <qorv3_stream.h>

#include <cstdio>

int main() {
  AC3::QOR joint;
  AC3::QOR::err_code_t words;
  words.arr[0] = 0x2;  // over-current
  AC3::QOR::parsed_err_code_t parsed;
  if (AC3::QOR::ParseErrCode(words, parsed) != AC3::QOR::ret_e::SUCCESS || parsed.vec.size() != 1) return 1;
  std::printf("%s\n", parsed.vec[0].str_for_log);
  if (joint.DisableControl(5, 1) != AC3::QOR::ret_e::INTERFACE_HANDLE_ERR) return 1;
  AC3::subs_frame_t frames[2];
  AC3::subs_stream_stats_t stats;
  size_t count = 0;
  if (AC3::GetSubsFrames(joint, frames, 2, count, stats) != AC3::QOR::ret_e::INTERFACE_HANDLE_ERR) return 1;
  // A joint group, made but never connected: its joints refuse commands too.
  AC3::QORGroup group({"127.0.0.1", "127.0.0.2"});
  return group.Status() == AC3::QOR::ret_e::SUCCESS && group.Size() == 2 &&
                 group.DisableControl(5, 1) == AC3::QOR::ret_e::INTERFACE_HANDLE_ERR
             ? 0
             : 1;
}

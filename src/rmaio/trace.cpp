#include "rmaio/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "qorv3_trace.h"

namespace {
// Process-wide by nature (there is one standard output). Relaxed atomics: a
// program sets the sink at start-up; the atomics only keep a late change from
// being a data race.
std::atomic<qorv3_trace_sink_t> g_sink{nullptr};
std::atomic<void*> g_user{nullptr};
}  // namespace

void qor_trace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const qorv3_trace_sink_t sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) {
    std::vprintf(fmt, ap);  // the default: exactly what printf would print
  } else if (sink != qorv3_trace_discard) {
    // Fragments are short (one field or one line); a longer one is cut.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    sink(g_user.load(std::memory_order_relaxed), text);
  }
  va_end(ap);
}

extern "C" {

void qorv3_set_trace_sink(qorv3_trace_sink_t sink, void* user) {
  g_user.store(user, std::memory_order_relaxed);
  g_sink.store(sink, std::memory_order_release);
}

void qorv3_trace_to_stderr(void*, const char* text) { std::fputs(text, stderr); }

void qorv3_trace_discard(void*, const char*) {}

}  // extern "C"

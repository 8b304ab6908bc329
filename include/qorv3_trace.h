// qorv3 diagnostics: where the library's trace lines go.
//
// The library reports protocol problems (a reply with a bad frame head, a cut
// data head, a subscription frame of the wrong type, ...) and prints whole
// frames on request (rmaio_pc2qor_print, rmaio_qor2pc_print) as text lines.
// By default they go to standard output, through printf. A program whose
// standard output carries data of its own (JSON, CSV) routes them elsewhere
// with qorv3_set_trace_sink.
#ifndef QORV3_TRACE_H
#define QORV3_TRACE_H

#include "qorv3_c.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives the library's trace text in order, in pieces: one call per
// formatted fragment, lines ending with "\n". `user` is the pointer given to
// qorv3_set_trace_sink. Called on the thread that runs the library call; it
// must not call back into the library.
typedef void (*qorv3_trace_sink_t)(void* user, const char* text);

// Routes the trace text to `sink` (with `user` passed back to it); null
// restores the default, standard output. The setting is process-wide: set it
// at start-up, before other threads use the library.
QORV3_API void qorv3_set_trace_sink(qorv3_trace_sink_t sink, void* user);

// Ready-made sinks: standard error, and nowhere.
QORV3_API void qorv3_trace_to_stderr(void* user, const char* text);
QORV3_API void qorv3_trace_discard(void* user, const char* text);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QORV3_TRACE_H

// The one way the library prints its diagnostics: printf to standard output
// by default, or the sink a program chose (qorv3_trace.h).
#ifndef QORV3_RMAIO_TRACE_H
#define QORV3_RMAIO_TRACE_H

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void qor_trace(const char* fmt, ...);

#endif

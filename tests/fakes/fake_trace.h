// A shared record of the calls the doubles saw, in order, for sequence checks.
#ifndef TALVORIN_FAKE_TRACE_H
#define TALVORIN_FAKE_TRACE_H

enum { FAKE_TRACE_SIZE = 65536 };

extern char fake_trace[FAKE_TRACE_SIZE];

void fake_trace_reset(void);
// Appends "name;" (dropped once the record is full).
void fake_trace_add(const char *name);

#endif

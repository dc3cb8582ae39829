#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vexbase/Export.h"

class VxString;

// The console log: one line on standard error per call,
// "2026-12-22 15:48:11.123 PROGRAM[PID:TID] MESSAGE", each written whole (a
// write holds one or more whole lines, never part of one). Control
// characters in the message are escaped (\n, \r, \t, \xHH), so one call is
// always exactly one line. Formatting as VxString's initWithFormat:; what a
// %@ description raises passes to the caller and nothing is written. A null
// format writes a line with an empty message.
//
// The lines logged while the notification centre delivers one notification
// make a report: they are written together when its delivery ends (each with
// the time it was logged), in one write where the descriptor takes them
// whole; lines logged outside a delivery are written at once.
//
// A full standard error (a pipe, terminal or socket whose reader is behind,
// blocking or not) delays the line until the descriptor takes it; 30 seconds
// in which it takes nothing give the line up, and after that lines that find
// it still full are given up at once until one goes out again, so a reader
// that stays away costs one wait, not one per line. A termination signal
// (VxWatchTerminationSignals) ends the wait at once: the lines still waiting
// then get half a second in all. Lines that cannot be written are counted
// for VxLogLostLines; a line is given up whole, never cut.
//
// When standard error is the journal's stream (JOURNAL_STREAM holds its
// device and inode, as systemd sets it), each line goes to the journal's
// native socket instead (MURRIN_JOURNAL_SOCKET names another), as one entry
// however long: MESSAGE the line without the date and process prefix,
// PRIORITY=6, SYSLOG_IDENTIFIER the program name, and the fields added with
// VxLogAddReportFields.
VX_EXPORT void VxLog(VxString* format, ...);
VX_EXPORT void VxLogv(VxString* format, va_list arguments);

extern "C" {
// The lines for standard error (the console log's, and the system log's
// when no log daemon took a message) that could not be written since the
// process started: standard error failed with an error no wait cures, took
// nothing for 30 seconds, or was closed. For the host, which reports them at
// exit. `reason`, when not null, gets why the first one was lost as a
// NUL-terminated text cut to `size` bytes ("Broken pipe", "it took nothing
// for 30 seconds", "standard error was closed"); empty when none was.
VX_EXPORT uint64_t VxLogLostLines(char* reason, size_t size);

// Tells the console log that the process was started with standard error
// closed (the program has put /dev/null on descriptor 2 so that nothing
// else takes it): from then on every line for standard error is counted as
// lost, with the reason "standard error was closed", and none is written.
// For the host, before the run.
VX_EXPORT void VxLogStandardErrorWasClosed(void);

// One journal field: its name and `valueSize` bytes of value (any bytes).
struct VxLogField {
  const char* name;
  const char* value;
  size_t valueSize;
};

// True when the console log goes to the journal by its native protocol.
VX_EXPORT bool VxLogToJournal(void);

// Adds journal fields to the first entry of the report being gathered on
// this thread (the lines logged while one notification is handled); outside
// such handling, to the next line logged on this thread. Fields of a report
// that logs no line are dropped at its end. A name may repeat; its values
// keep their order. Nothing is added when the console log is not the
// journal (0). EINVAL, and nothing added, when a name is not a journal
// field name (1 to 64 of A-Z, 0-9 and '_', not starting with '_') or a
// value is null with a size; ENOMEM when there is no memory for them.
VX_EXPORT int VxLogAddReportFields(const VxLogField* fields, size_t count);

// Writes one finished line (`size` bytes, the last of them '\n') to standard
// error as the console log writes its lines, without a prefix: whole, after
// the end of a line a loss cut short, waited for and counted alike; inside a
// report, with the report. Gives what VxWriteOutputLine gives.
VX_EXPORT int VxWriteErrorLine(const char* line, size_t size);
}

// The run log, varnok.out, and the one-line messages on stderr.
//
// The log's content is what binds: each line is its format with the values
// put in, one byte per character (a character above 255, which one byte
// cannot hold, becomes '?'), every line feed written as CR LF. Each call
// reaches the file before it returns, so a run stopped half-way keeps the
// lines it wrote.
//
// Formats know three conversions: "%s" puts in a wide string, "%d" a signed
// int, and "%q" a wide string from outside the program (an argument): its
// control characters escaped (\n, \r, \t, \\, \xNN), so that it can never
// make a line of its own; in a message on stderr or stdout also between
// double quotes, and cut after 60 characters with how many there were.
// Every other character stands for itself.
#ifndef VARNOK_RUN_LOG_H
#define VARNOK_RUN_LOG_H

#include <stdio.h>

/// The run log stream; opened and closed by the run, null while it is not
/// open (then logPrint writes nothing).
extern FILE* logFile;

/// Writes `format` with its values to the run log and flushes it.
void logPrint(const wchar_t* format, ...);

/// Whether a write to the run log failed since the last call (a full
/// disk): the record is incomplete. Said by the run once it has let go of
/// the log and the port.
bool logWriteFailed();

/// Writes "varnok: ", `format` with its values and a line feed to stderr,
/// characters as UTF-8.
void complain(const wchar_t* format, ...);

/// complain, but only where stderr takes the line at once: for what is
/// said while the run holds its place, which a stderr that nobody reads
/// must not hold up.
void notify(const wchar_t* format, ...);

/// Writes `format` with its values and a line feed to stdout, as UTF-8.
void say(const wchar_t* format, ...);

#endif  // VARNOK_RUN_LOG_H

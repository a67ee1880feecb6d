#include "channel_change.h"

#include <string.h>
#include <wchar.h>

#include "advice.h"
#include "exit_status.h"
#include "key_command.h"
#include "platform.h"
#include "run_log.h"
#include "serial_line.h"
#include "settings.h"

namespace {

// The local time of the record's header, noted when the run set out to
// write its record: a record that had to wait for the log is still dated
// by its run.
char recordTime[25] = "";

}  // namespace

void writeRunHeader(const wchar_t* channel) {
  wchar_t buff[255];
  memset(buff, 0, sizeof buff);
  swprintf(buff, 255, L"| Number of digits to send to DCT2xxx: %d\n", int(wcslen(channel)));

  // The rule is as long as the digit-count line, its line feed included,
  // and four more.
  wchar_t rule[260];
  size_t width = wcslen(buff) + 4;
  for (size_t i = 0; i < width; ++i) rule[i] = L'=';
  rule[width] = L'\n';
  rule[width + 1] = 0;

  char now[25];
  if (recordTime[0])
    memcpy(now, recordTime, sizeof now);
  else
    localTimeText(now);
  wchar_t currTime[25];
  for (int i = 0; i < 25; ++i) currTime[i] = (unsigned char)now[i];

  logPrint(L"%s", rule);
  logPrint(L"| %s\n", currTime);
  // An argument that is not a channel may hold line feeds: escaped, it
  // cannot make a line of its own.
  logPrint(L"| Changing to channel %q\n", channel);
  logPrint(L"%s", buff);
  logPrint(L"%s", rule);
}

namespace {

// The pause after each digit in milliseconds, from "sleepTime".
int32_t sleepTime = kDefaultPause;

// The moment by which the run has its turn on the port and on the log, or
// goes on without: one bound on all its waiting for others.
Deadline deadline = {0};

// The run's place in the queue for the log, and its turn there.
Queue logTurn;

// How long a record handed to a process of its own may wait for the log:
// as long as another run's record could take, within reason.
const int64_t kHandOffMilliseconds = 3600 * 1000;

// Whether this is that process: it writes the record and nothing else.
bool apart = false;

Settings settings;
bool folderNamed = false;  // the working folder was given with -C

// What went wrong with the log, said once the run has let go of it.
wchar_t logTrouble[kMessageCapacity];

// The port and the pause from varnok.ini; an odd pause is said on stderr.
void useSettings() {
  readSettings(&settings);
  memset(portName, 0, sizeof portName);
  wcsncpy(portName, settings.port, kPortNameCapacity - 1);
  sleepTime = settings.pause;
  wchar_t warning[kMessageCapacity];
  if (pauseWarning(settings, warning, kMessageCapacity)) complain(L"%s", warning);
}

// Takes the run's turn on the port before its record begins: the records
// of runs that overlap stay whole, and the later one's channel is the one
// the box ends on. A run that waits says so after a second, if stderr
// takes the line at once: it holds its place meanwhile.
// A run that gives up leaves its place in the queue at once, before its
// record and its pauses, so that no run after it waits for it.
Error takeTurn() {
  const int64_t kNotice = 1000;
  Error error = {kErrorNone, 0};
  if (claimPort(earlier(deadlineIn(kNotice), deadline), deadline, &error) ||
      error.kind != kErrorBusy)
    return error;
  notify(L"port %s is in use by another run or program: waiting up to %d seconds for it", portName,
         int(kTurnMilliseconds / 1000));
  if (!claimPort(deadline, deadline, &error)) leavePortQueue();
  return error;
}

enum Record {
  kRecordHere,       // logFile is open, with the turn to write in it
  kRecordNowhere,    // there is no log to write to; the run goes on
  kRecordElsewhere,  // a process of its own writes it once the log is free
};

// Opens the run log and takes the turn to write a record in it, within the
// run's deadline. A run that holds no port (it did not open, or the channel
// was refused) has nothing left to do but its record: where another run
// keeps the log past the deadline, the record is handed to a process of
// its own that writes it whole once the log is free, and this one ends on
// time. A log that cannot be opened is said once the run is done, and the
// channel changed all the same. A record cut short before (a full disk) is
// ended first, so that this one starts on a line of its own. A folder
// without varnok.ini is not `ours`: a log already there gets the record,
// but none is made.
Record openRecord(bool ours, bool mayHandOff) {
  localTimeText(recordTime);
  logTrouble[0] = 0;
  Error error = {kErrorNone, 0};
  logFile = openRunLog(ours, &logTurn, deadline, &error);
  if (!logFile && error.kind == kErrorBusy && mayHandOff) {
    Apart side = continueApart();
    if (side == kApartCaller) return kRecordElsewhere;
    apart = side == kApartHelper;
    if (apart) logFile = openRunLog(ours, &logTurn, deadlineIn(kHandOffMilliseconds), &error);
  }
  if (logFile) {
    endCutLine(logFile);
    return kRecordHere;
  }
  if (ours) runLogFailure(error, logTrouble, kMessageCapacity);
  return kRecordNowhere;
}

// Closes the record; then, with the log and the port let go, says what
// went wrong with the log, and whether the channel went all the same
// (`sent`). True where this process is the one that only wrote the
// record, which ends now.
bool closeRecord(bool sent) {
  if (logFile) closeRunLog(logFile, &logTurn);
  logFile = nullptr;
  recordTime[0] = 0;
  if (apart) return true;
  if (logWriteFailed())
    complain(L"cannot write to the run log %s: the record of this run is incomplete", kRunLogName);
  if (logTrouble[0])
    complain(L"%s%s", logTrouble, sent ? L" (the channel was sent all the same)" : L"");
  return false;
}

void takePauses(size_t digits) {
  for (size_t i = 0; i < digits; ++i) sleepMilliseconds(uint32_t(sleepTime));
}

// Why the port did not open, said on stderr before the record begins (the
// run holds no place then); the reason goes to `reason` for the record.
void reportOpenFailure(Error error, wchar_t* text, const wchar_t** reason) {
  *reason = text;
  if (portName[0])
    *reason = portFailure(portName, hPort, error, text, kMessageCapacity);
  else
    settingsFailure(settings, folderNamed, text, kMessageCapacity);
  complain(L"%s", text);
}

// Sends each digit with its pause, from opening the port to closing it.
// Every digit is walked, sent or not; a failure is said after the run.
int sendChannel(const wchar_t* channel, Error* failure) {
  openPort();
  int n = int(wcslen(channel));
  for (int i = 0; i < n; ++i) {
    int d = channel[i] - L'0';
    logPrint(L"digit %d of channel: %d\n", i + 1, d);
    Error error = {kErrorNone, 0};
    if (!sendKeyCode(keyCodes[d], &error)) {
      wchar_t reason[kMessageCapacity];
      errorWords(error, reason, kMessageCapacity);
      logPrint(L"digit %d was not sent: %s\n", i + 1, reason);
      // The first failure is the one said: a dead line fails every digit
      // that follows.
      if (failure->kind == kErrorNone) *failure = error;
    }
    sleepMilliseconds(uint32_t(sleepTime));
  }
  closePort();
  return failure->kind == kErrorNone ? kExitOk : kExitFailed;
}

// The record of a run whose port did not open, written at once: every
// digit walked, none sent. Its pauses come after, with the log let go.
void recordUnsent(const wchar_t* channel, const wchar_t* reason) {
  openPort();
  if (hPort.state == kPortFailed) logPrint(L"Reason: %s; no digit will be sent\n", reason);
  for (int i = 0; channel[i]; ++i) logPrint(L"digit %d of channel: %d\n", i + 1, channel[i] - L'0');
  closePort();
}

// A channel that is not all digits: sending the digits before a stray
// character would tune the box to another channel. An empty one (a
// recorder's placeholder that came out empty) is no channel at all.
int refuseChannel(const wchar_t* channel) {
  const wchar_t* why = channel[0] ? L"only the digits 0 to 9 are allowed" : L"no digits were given";
  Error error = {kErrorNone, 0};
  if (openRecord(fileState(kSettingsFile, &error) != kFileMissing, true) != kRecordElsewhere) {
    writeRunHeader(channel);
    logPrint(L"Cannot change to channel %q: %s\n\n\n", channel, why);
    if (closeRecord(false)) return kExitUsage;
  }
  if (channel[0])
    complain(L"cannot change to channel %q: %s", channel, why);
  else
    complain(L"no channel was given: the digits to send, e.g. varnok 42 (varnok --help)");
  return kExitUsage;
}

}  // namespace

int changeChannel(const wchar_t* channel, bool folderGiven) {
  folderNamed = folderGiven;
  deadline = deadlineIn(kTurnMilliseconds);
  if (!channel[0] || channel[wcsspn(channel, L"0123456789")] != 0) return refuseChannel(channel);
  useSettings();
  Error error = takeTurn();
  bool opened = hPort.state == kPortOpen;
  wchar_t text[kMessageCapacity];
  const wchar_t* reason = text;
  if (!opened) reportOpenFailure(error, text, &reason);
  Error failure = {kErrorNone, 0};
  int status = kExitFailed;
  Record where = openRecord(settings.file != kFileMissing, !opened);
  if (where != kRecordElsewhere) {
    writeRunHeader(channel);
    if (opened)
      status = sendChannel(channel, &failure);
    else
      recordUnsent(channel, reason);
    if (closeRecord(status == kExitOk)) return status;
  }
  if (failure.kind != kErrorNone) {
    errorWords(failure, text, kMessageCapacity);
    complain(L"cannot write to port %s: %s", portName, text);
  }
  if (!opened) takePauses(wcslen(channel));
  return status;
}

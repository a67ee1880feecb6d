#include "setup_check.h"

#include <stdio.h>
#include <wchar.h>

#include "advice.h"
#include "network_port.h"
#include "rfc2217.h"
#include "exit_status.h"
#include "platform.h"
#include "run_log.h"
#include "serial_line.h"
#include "settings.h"

namespace {

// The port, as a run would open it: true when it would. It is said ok
// only once it has opened; a program that has it open without a lock is
// named too.
// What a network port's far end was found to be, once it opened.
void sayFarEnd(const wchar_t* port, const Port& opened) {
  FarEnd far;
  farEnd(opened, &far);
  say(L"ok    port: %s, reached over the network", port);
  if (!far.rfc2217)
    say(L"ok    a raw TCP port: its line must be set at the far end to 9600 8N1, no flow "
        L"control");
  else
    say(L"ok    the far end set its line to 9600 8N1, no flow control%s",
        far.answers & kAnswerDtr ? L", DTR on" : L" (DTR asked for; it did not say)");
}

bool checkPort(const wchar_t* port) {
  wchar_t text[kMessageCapacity];
  // No waiting for a local port: one that another run holds now is said
  // to be held. A network port is reached as a run would.
  bool network = isNetworkPort(port);
  Error error = {kErrorNone, 0};
  Port opened = Port();
  Deadline deadline = deadlineIn(kTurnMilliseconds);
  if (openLine(port, &opened, network ? deadline : deadlineIn(0), deadline, &error)) {
    closeLine(&opened);
    if (network) {
      sayFarEnd(port, opened);
      return true;
    }
    deviceWords(port, text, kMessageCapacity);
    say(L"ok    port: %s, the device %s", port, text);
    say(L"ok    a serial device: opened and set to 9600 8N1, nothing sent");
    holderWords(port, text, kMessageCapacity);
    wchar_t unseen[kMessageCapacity];
    unseenHolderWords(port, unseen, kMessageCapacity);
    if (text[0])
      say(L"warn  another program has the port open too%s: its bytes and ours would mix on "
          L"the line",
          text);
    else if (unseen[0])
      say(L"ok    this user may open it, and no program of this user's holds it%s", unseen);
    else
      say(L"ok    this user may open it, and no other run or program holds it");
    if (openToAll(port, text, kMessageCapacity)) say(L"warn  %s", text);
    return true;
  }
  closeLine(&opened);
  if (error.kind == kErrorBusy && !network) {
    holderWords(port, text, kMessageCapacity);
    if (!text[0]) unseenHolderWords(port, text, kMessageCapacity);
    say(L"FAIL  port %s is held by another run or program%s; a run would wait up to %d seconds "
        L"for it",
        port, text, int(kTurnMilliseconds / 1000));
    return false;
  }
  portFailure(port, opened, error, text, kMessageCapacity);
  say(L"FAIL  %s", text);
  return false;
}

void checkPause(const Settings& settings) {
  wchar_t text[kMessageCapacity];
  if (pauseWarning(settings, text, kMessageCapacity))
    say(L"warn  %s", text);
  else
    say(L"ok    pause after each digit: %d milliseconds%s", int(settings.pause),
        settings.hasPause ? L"" : L" (no sleepTime: the default)");
}

// `sends`: a run would send the channel, whatever the log.
void checkRunLog(bool sends) {
  wchar_t text[kMessageCapacity];
  Error error = {kErrorNone, 0};
  if (runLogAppendable(&error)) {
    fullPath(kRunLogFile, text, kMessageCapacity);
    say(L"ok    the run log can be appended: %s", text);
    if (openFolderWarning(text, kMessageCapacity)) say(L"warn  %s", text);
  } else {
    runLogFailure(error, text, kMessageCapacity);
    say(L"%s%s%s", runLogRefused(error) ? L"FAIL  " : L"warn  ", text,
        sends ? L" (a run would send the channel all the same)" : L"");
  }
}

void sayWarning(const wchar_t* words) {
  say(L"warn  %s", words);
}

}  // namespace

int checkSetup(bool folderNamed) {
  wchar_t text[kMessageCapacity];
  Settings settings;
  readSettings(&settings);
  bool opens = false;
  if (settings.hasPort) {
    fullPath(kSettingsFile, text, kMessageCapacity);
    say(L"ok    settings: %s", text);
    opens = checkPort(settings.port);
    takenAdapterWords(sayWarning);
  } else {
    settingsFailure(settings, folderNamed, text, kMessageCapacity);
    say(L"FAIL  %s", text);
  }
  // A file that cannot be read gives no pause to speak of.
  if (settings.file != kFileUnreadable) checkPause(settings);
  // Where varnok.ini is not, no record is written either.
  if (settings.file != kFileMissing) checkRunLog(opens);
  say(opens ? L"varnok --check: a run would send the channel (exit 0)"
            : L"varnok --check: a run would not send the channel (exit 1)");
  return fflush(stdout) == 0 && opens ? kExitOk : kExitFailed;
}

#include "advice.h"

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

#include "network_port.h"
#include "port_url.h"
#include "serial_line.h"

const wchar_t kExamplePort[] = L"CHANGE-ME";

namespace {

void copyText(const wchar_t* from, wchar_t* to, size_t capacity) {
  wcsncpy(to, from, capacity - 1);
  to[capacity - 1] = 0;
}

// The highest COM port number Windows gives.
const long kHighestCom = 256;

// What would let this user open a device the system refused: the group to
// join, or the process to restart; "" where the platform does not say.
void accessWords(const wchar_t* port, wchar_t* text, size_t capacity) {
  DeviceAccess a;
  deviceAccess(port, &a);
  text[0] = 0;
  if (!a.known) return;
  if (!a.group[0] || !a.groupMayUse) {
    swprintf(text, capacity, L"; only %ls may open %ls", a.owner, a.device);
  } else if (a.userInGroup) {
    // In the group by the user database, but not this process: it started
    // before the user joined, and a group takes effect in processes started
    // after that.
    swprintf(text, capacity,
             L"; %ls is in the group %ls of %ls, but this process started before that: restart "
             L"it (the recorder, or log in again)",
             a.user, a.group, a.device);
  } else {
    swprintf(text, capacity,
             L"; %ls belongs to the group %ls: add %ls to it (sudo usermod -aG %ls %ls), then "
             L"restart the recorder or log in again",
             a.device, a.group, a.user, a.group, a.user);
  }
}

// The names of the ports present, for a message: "; present: COM3, COM5"
// or the by-id names; "" where there are none.
void presentPorts(wchar_t* text, size_t capacity) {
  struct List {
    wchar_t* text;
    size_t capacity, used;
  } list = {text, capacity, 0};
  text[0] = 0;
  listPorts(
      [](const PortInfo& port, void* context) {
        List* l = static_cast<List*>(context);
        if (port.console || l->used + 1 >= l->capacity) return;
        int n = swprintf(l->text + l->used, l->capacity - l->used, L"%ls%ls",
                         l->used ? L", " : L"; present: ", port.name);
        if (n > 0) l->used += size_t(n);
      },
      &list);
}

// What the far end sent, for a message: quoted, its control characters
// and bytes past ASCII escaped, cut short; "" when it sent nothing.
void farText(const FarEnd& far, wchar_t* text, size_t capacity) {
  const size_t kShown = 40;
  size_t length = far.textLength;
  while (length && (far.text[length - 1] == '\r' || far.text[length - 1] == '\n')) --length;
  size_t used = 0;
  text[0] = 0;
  if (length == 0) return;
  used += size_t(swprintf(text, capacity, L" (it said \""));
  for (size_t i = 0; i < length && i < kShown && used + 8 < capacity; ++i) {
    uint8_t b = far.text[i];
    int n = b >= 0x20 && b < 0x7F && b != '\\' && b != '"'
                ? swprintf(text + used, capacity - used, L"%lc", wchar_t(b))
                : swprintf(text + used, capacity - used, L"\\x%02x", unsigned(b));
    if (n > 0) used += size_t(n);
  }
  swprintf(text + used, capacity - used, L"%ls\")", length > kShown ? L"..." : L"");
}

// What is wrong with a network port's address.
void addressWords(UrlProblem problem, wchar_t* text, size_t capacity) {
  static const wchar_t* const kUrl[] = {L"",
                                        L"only rfc2217:// and socket:// are network ports",
                                        L"there is no host in it",
                                        L"there is no :PORT after the host",
                                        L"its port is no number from 1 to 65535",
                                        L"its [ has no ]"};
  swprintf(text, capacity,
           L"not a network port's address: %ls (write rfc2217://HOST:PORT or socket://HOST:PORT, "
           L"e.g. rfc2217://192.168.1.20:3001, or [::1] for an IPv6 host)",
           kUrl[unsigned(problem) < 6 ? problem : 0]);
}

// Why the network port `port` did not open, naming its host and port.
void networkWords(const wchar_t* port, const Port& opened, Error error, wchar_t* text,
                  size_t capacity) {
  PortUrl url;
  readPortUrl(port, &url);
  FarEnd far;
  farEnd(opened, &far);
  wchar_t said[200], system[200];
  farText(far, said, 200);
  systemErrorText(error.code, system, 200);
  const wchar_t* h = url.host;
  unsigned p = url.port;
  int seconds = int(kTurnMilliseconds / 1000);
  switch (error.kind) {
    case kErrorBadAddress:
      return addressWords(url.problem, text, capacity);
    case kErrorUnknownHost:
      swprintf(text, capacity, L"the name %ls is not known", h);
      break;
    case kErrorNoLookup:
      swprintf(text, capacity, L"the name %ls could not be looked up (no name server answered)", h);
      break;
    case kErrorUnreachable:
      swprintf(text, capacity,
               L"%ls port %u: %ls (is the serial server running there, on that "
               L"port?)",
               h, p, system);
      break;
    case kErrorNoAnswer:
      swprintf(text, capacity, L"%ls port %u did not answer within %d seconds%ls", h, p, seconds,
               said);
      break;
    case kErrorNotComPort:
      swprintf(text, capacity,
               L"%ls port %u does not set the line with RFC 2217%ls; for a raw TCP port, write "
               L"socket://%ls:%u",
               h, p, said, h, p);
      break;
    case kErrorBusy:
      swprintf(text, capacity,
               L"%ls port %u is in use by another client, or closes at once%ls "
               L"(tried for %d seconds)",
               h, p, said, seconds);
      break;
    case kErrorClosed:
      swprintf(text, capacity, L"%ls port %u closed the connection%ls", h, p, said);
      break;
    default:
      errorWords(error, text, capacity);
  }
}

}  // namespace

bool openToAll(const wchar_t* port, wchar_t* text, size_t capacity) {
  DeviceAccess a;
  deviceAccess(port, &a);
  if (!a.known || !a.othersMayOpen) return false;
  swprintf(text, capacity,
           L"every user of this machine may open %ls, and so hold it and hold up the runs with "
           L"a lock on it: sudo chmod o-rw %ls (for good, a udev rule with MODE=\"0660\")",
           a.device, a.device);
  return true;
}

bool comNameMeant(const wchar_t* port, wchar_t meant[16]) {
  // A device path, or Windows' own "\\.\COM5", is meant as written.
  if (port[0] == L'/' || port[0] == L'\\') return false;
  for (const wchar_t* c = port; c[0] && c[1] && c[2]; ++c) {
    if (towupper(c[0]) != L'C' || towupper(c[1]) != L'O' || towupper(c[2]) != L'M') continue;
    const wchar_t* digits = c + 3;
    while (*digits == L' ') ++digits;
    if (*digits < L'0' || *digits > L'9') continue;
    long number = wcstol(digits, nullptr, 10);
    if (number < 1 || number > kHighestCom) return false;
    swprintf(meant, 16, L"COM%ld", number);
    return wcscmp(meant, port) != 0;
  }
  return false;
}

void errorWords(Error error, wchar_t* text, size_t capacity) {
  switch (error.kind) {
    case kErrorRefused:
      return copyText(L"the line settings were refused", text, capacity);
    case kErrorStalled:
      swprintf(text, capacity, L"the device took no bytes for %d seconds",
               kStallMilliseconds / 1000);
      return;
    case kErrorNotSerial:
      return copyText(L"not a serial device", text, capacity);
    case kErrorBusy:
      swprintf(text, capacity, L"in use by another run or program (waited %d seconds)",
               int(kTurnMilliseconds / 1000));
      return;
    case kErrorDenied:
      return copyText(L"Permission denied", text, capacity);
    case kErrorNotRegular:
      if (error.code == 0) return copyText(L"not a regular file", text, capacity);
      break;
    case kErrorConsole:
      return copyText(
          L"the system console, where the kernel writes its messages: no place for a "
          L"tuner",
          text, capacity);
    case kErrorClosed:
      return copyText(L"the far end closed the connection", text, capacity);
    case kErrorTerminal:
      return copyText(
          L"a terminal of this machine (a virtual console, a program's own terminal "
          L"or the pseudo-terminal multiplexer), not a serial port",
          text, capacity);
    default:
      break;
  }
  systemErrorText(error.code, text, capacity);
}

const wchar_t* portFailure(const wchar_t* port, const Port& opened, Error error, wchar_t* text,
                           size_t capacity) {
  int prefix = swprintf(text, capacity, L"cannot open port %ls: ", port);
  if (prefix < 0) prefix = 0;
  wchar_t* reason = text + prefix;
  size_t left = capacity - size_t(prefix);
  if (wcscmp(port, kExamplePort) == 0) {
    copyText(
        L"varnok.ini still has the example's port: put yours there (varnok --ports lists "
        L"them)",
        reason, left);
    return reason;
  }
  if (isNetworkPort(port)) {
    networkWords(port, opened, error, reason, left);
    return reason;
  }
  errorWords(error, reason, left);
  size_t used = wcslen(reason);
  wchar_t meant[16];
  wchar_t advice[400] = L"";
  if (comNameMeant(port, meant)) {
    swprintf(advice, 400, L"; did you mean %ls?", meant);
  } else if (error.kind == kErrorDenied) {
    accessWords(port, advice, 400);
  } else if (error.kind == kErrorNotFound) {
    wchar_t present[300];
    presentPorts(present, 300);
    swprintf(advice, 400, L"; is it plugged in? varnok --ports lists the ports%ls", present);
  } else if (error.kind == kErrorConsole) {
    // The port may be the tuner's after all, where the console can go.
    wchar_t device[kPathCapacity];
    deviceWords(port, device, kPathCapacity);
    swprintf(advice, 400,
             L" (%ls); to free it for the tuner, move the console with the kernel's console= "
             L"parameter (console=tty0, say) and restart",
             device);
  }
  if (advice[0]) copyText(advice, reason + used, left - used);
  return reason;
}

void deviceWords(const wchar_t* port, wchar_t* text, size_t capacity) {
  wchar_t path[kPathCapacity], target[kPathCapacity];
  deviceTarget(port, path, target);
  if (wcscmp(path, target) != 0)
    swprintf(text, capacity, L"%ls (through %ls)", target, path);
  else
    copyText(path, text, capacity);
}

void holderWords(const wchar_t* port, wchar_t* text, size_t capacity) {
  Holder holders[16];
  int count = portHolders(port, holders, 16);
  text[0] = 0;
  size_t used = 0;
  for (int i = 0; i < count && used < capacity; ++i) {
    int n = swprintf(text + used, capacity - used, L"%ls pid %ld (%ls)", i ? L"," : L":",
                     holders[i].pid, holders[i].name);
    if (n < 0) break;
    used += size_t(n);
  }
}

void unseenHolderWords(const wchar_t* port, wchar_t* text, size_t capacity) {
  DeviceAccess a;
  deviceAccess(port, &a);
  text[0] = 0;
  if (!a.known || seesEveryHolder()) return;
  swprintf(text, capacity,
           L" (other users' programs are not seen from here: sudo fuser -v %ls, or sudo lsof "
           L"%ls)",
           a.device, a.device);
}

namespace {

// How to make varnok.ini in `folder`: from the example that came with the
// program, or by hand.
void makeSettingsWords(const wchar_t* folder, wchar_t* text, size_t capacity) {
  wchar_t example[kPathCapacity];
  if (exampleSettings(example))
    swprintf(text, capacity,
             L"make one from the example (%ls \"%ls\" \"%ls%lsvarnok.ini\"), then put your port "
             L"in it (varnok --ports lists them)",
             kCopyCommand, example, folder,
             kCopyCommand[0] == L'c' && kCopyCommand[1] == L'p' ? L"/" : L"\\");
  else
    swprintf(text, capacity,
             L"make one there with [Settings] and port=... (varnok --help shows one)");
}

// What makes the file `name` in `folder` one the run does not use, by its
// facts `f`: "varnok.out in /srv/tv is a link to /etc/x", with the fix
// after "; " in `fix`. False where the facts show nothing of that kind.
bool faultWords(const wchar_t* name, const FileFacts& f, const wchar_t* folder, wchar_t* text,
                wchar_t* fix, size_t capacity) {
  const wchar_t* sudo = f.known && !f.mine ? L"sudo " : L"";
  swprintf(fix, capacity, L"remove it (%lsrm '%ls/%ls')", sudo, folder, name);
  if (f.link)
    swprintf(text, capacity, L"%ls in %ls is a link%ls%ls", name, folder,
             f.target[0] ? L" to " : L"", f.target);
  else if (f.exists && f.regular && f.names > 1)
    swprintf(text, capacity, L"%ls in %ls is one of %lu names of one file (a hard link)", name,
             folder, f.names);
  else if (f.exists && !f.regular)
    swprintf(text, capacity, L"%ls in %ls is not a regular file", name, folder);
  else if (f.stranger)
    swprintf(text, capacity, L"%ls in %ls belongs to %ls, not to %ls or the folder's owner", name,
             folder, f.owner, f.user);
  else
    return false;
  if (f.names > 1 && !f.link)
    swprintf(fix, capacity,
             L"give it a name of its own (cp '%ls/%ls' '%ls/%ls.new' && mv '%ls/%ls.new' "
             L"'%ls/%ls')",
             folder, name, folder, name, folder, name, folder, name);
  // Windows tells no owners, nor takes these commands.
  if (!f.known)
    copyText(f.names > 1 && !f.link ? L"copy it in its place" : L"remove it", fix, capacity);
  return true;
}

// " every user may write in F: ..." with the fix, where that is so; "".
void openFolderWords(const FileFacts& f, const wchar_t* folder, wchar_t* text, size_t capacity) {
  text[0] = 0;
  if (f.known && f.folderOpenToAll)
    swprintf(text, capacity,
             L"every user may write in %ls, and so put files of theirs there for the run to "
             L"use: use a folder of %ls's own, or sudo chown %ls '%ls' && sudo chmod 0755 '%ls'",
             folder, f.user, f.user, folder, folder);
}

// A file the run refused, `verb` ("written", "read"), in one line: what it
// is, the fix, and the folder's where every user may put files in it.
void refusedWords(const wchar_t* name, const wchar_t* verb, wchar_t* text, size_t capacity) {
  wchar_t folder[kPathCapacity], fault[kMessageCapacity], fix[kMessageCapacity],
      open[kMessageCapacity];
  workingDirectory(folder, kPathCapacity);
  FileFacts f;
  fileFacts(name, &f);
  if (!faultWords(name, f, folder, fault, fix, kMessageCapacity))
    swprintf(fault, kMessageCapacity, L"%ls in %ls is not what it was a moment ago", name, folder);
  // Settings kept elsewhere and linked in are lost by removing the link.
  if (f.link && wcscmp(name, kRunLogName) != 0)
    copyText(L"put the file itself there in its place", fix, kMessageCapacity);
  openFolderWords(f, folder, open, kMessageCapacity);
  swprintf(text, capacity, L"%ls: not %ls; %ls%ls%ls", fault, verb, fix, open[0] ? L"; " : L"",
           open);
}

// Whose varnok.ini it is that this user may not read, and the fix.
void unreadableWords(const Settings& settings, const wchar_t* folder, wchar_t* text,
                     size_t capacity) {
  ErrorKind kind = settings.fileError.kind;
  if (kind == kErrorLink || kind == kErrorStranger)
    return refusedWords(L"varnok.ini", L"read", text, capacity);
  wchar_t reason[200];
  errorWords(settings.fileError, reason, 200);
  FileFacts o;
  fileFacts(kSettingsFile, &o);
  if (kind == kErrorDenied && o.known && o.exists && !o.mine)
    swprintf(text, capacity,
             L"cannot read varnok.ini in %ls: %ls (it belongs to %ls, and %ls may not read it: "
             L"sudo chmod a+r '%ls/varnok.ini')",
             folder, reason, o.owner, o.user, folder);
  else
    swprintf(text, capacity, L"cannot read varnok.ini in %ls: %ls", folder, reason);
}

}  // namespace

void settingsFailure(const Settings& settings, bool folderNamed, wchar_t* text, size_t capacity) {
  wchar_t folder[kPathCapacity], make[kPathCapacity + 200];
  workingDirectory(folder, kPathCapacity);
  Error error = {kErrorNone, 0};
  switch (settings.file) {
    case kFileMissing:
      // Windows hides known extensions: Notepad's "varnok.ini" is
      // varnok.ini.txt on disk. Anywhere else a recorder may have started
      // us in a folder of its own (even /): the fix is to name the right
      // one, never to take this one over; where the folder was named, to
      // put the settings there.
      makeSettingsWords(folder, make, kPathCapacity + 200);
      if (fileState(L".\\varnok.ini.txt", &error) == kFileReadable)
        swprintf(text, capacity,
                 L"no varnok.ini in the working directory %ls, but a varnok.ini.txt: rename it "
                 L"to varnok.ini",
                 folder);
      else if (folderNamed)
        swprintf(text, capacity, L"no varnok.ini in %ls, the folder given with -C: %ls", folder,
                 make);
      else
        swprintf(text, capacity,
                 L"no varnok.ini in the working directory %ls: name the folder that holds it "
                 L"with -C (varnok -C /path/to/folder CHANNEL)",
                 folder);
      break;
    case kFileUnreadable:
      unreadableWords(settings, folder, text, capacity);
      break;
    case kFileReadable:
      swprintf(text, capacity,
               L"varnok.ini in %ls has no port under [Settings]: put port=... there", folder);
      break;
  }
}

bool pauseWarning(const Settings& settings, wchar_t* warning, size_t capacity) {
  const wchar_t* what = L"is not a plain number";
  switch (settings.pauseForm) {
    case kPausePlain:
      return false;
    case kPauseTooLong:
      what = L"is over the longest pause, 10000";
      break;
    case kPauseBelowZero:
      what = L"is below zero";
      break;
    case kPauseNotPlain:
      break;
  }
  swprintf(warning, capacity,
           L"sleepTime=%ls %ls: the pause is %d milliseconds (write the milliseconds alone, "
           L"e.g. sleepTime=250)",
           settings.pauseText, what, int(settings.pause));
  return true;
}

namespace {

// Why no lock fit for the log's turn could be had (kErrorNoSafeTurn), and
// the fix.
void noSafeTurnWords(Error error, wchar_t* text, size_t capacity) {
  wchar_t folder[kPathCapacity], fault[kMessageCapacity], fix[kMessageCapacity],
      open[kMessageCapacity], reason[200];
  workingDirectory(folder, kPathCapacity);
  FileFacts f;
  fileFacts(kRunLogLockFile, &f);
  systemErrorText(error.code, reason, 200);
  const wchar_t* lock = kRunLogLockName;
  bool unfit = faultWords(lock, f, folder, fault, fix, kMessageCapacity);
  if (!unfit && !f.exists) {
    // The folder takes no file of this user's: the log alone can be the
    // lock, once no stranger may open it.
    swprintf(fault, kMessageCapacity, L"%ls cannot be made in %ls: %ls", lock, folder, reason);
    swprintf(fix, kMessageCapacity, L"close the log to other users (sudo chmod o-rw '%ls/%ls')",
             folder, kRunLogName);
  } else if (!unfit) {
    swprintf(fault, kMessageCapacity, L"%ls in %ls %ls (it belongs to %ls)", lock, folder,
             error.code ? L"cannot be opened" : L"is open to other users", f.owner);
    swprintf(fix, kMessageCapacity, L"sudo chown %ls '%ls/%ls' && sudo chmod 0600 '%ls/%ls'",
             f.user, folder, lock, folder, lock);
  }
  openFolderWords(f, folder, open, kMessageCapacity);
  swprintf(text, capacity,
           L"the record of this run is not in %ls: its lock %ls, and any user may open %ls to "
           L"hold a lock there; %ls%ls%ls",
           kRunLogName, fault, kRunLogName, fix, open[0] ? L"; " : L"", open);
}

}  // namespace

void runLogFailure(Error error, wchar_t* text, size_t capacity) {
  switch (error.kind) {
    case kErrorBusy:
      swprintf(text, capacity,
               L"the record of this run is not in %ls: another run kept it %d seconds and more",
               kRunLogName, int(kTurnMilliseconds / 1000));
      return;
    case kErrorLink:
    case kErrorStranger:
      return refusedWords(kRunLogName, L"written", text, capacity);
    case kErrorNoSafeTurn:
      return noSafeTurnWords(error, text, capacity);
    default:
      break;
  }
  wchar_t reason[200];
  if (error.code)
    systemErrorText(error.code, reason, 200);
  else
    errorWords(error, reason, 200);
  wchar_t advice[kMessageCapacity] = L"", folder[kPathCapacity], lockToo[kPathCapacity + 40] = L"";
  workingDirectory(folder, kPathCapacity);
  FileFacts o, lock;
  fileFacts(kRunLogFile, &o);
  fileFacts(kRunLogLockFile, &lock);
  // A first run as root left its lock beside the log: both are handed over.
  if (lock.exists && !lock.mine)
    swprintf(lockToo, kPathCapacity + 40, L" '%ls/%ls'", folder, kRunLogLockName);
  if (error.kind == kErrorDenied && o.known && !o.mine) {
    if (o.exists)
      swprintf(advice, kMessageCapacity, L" (it belongs to %ls: sudo chown %ls '%ls/%ls'%ls)",
               o.owner, o.user, folder, kRunLogName, lockToo);
    else
      swprintf(advice, kMessageCapacity, L" (the folder belongs to %ls: sudo chown %ls '%ls')",
               o.owner, o.user, folder);
  }
  swprintf(text, capacity, L"cannot open the run log %ls: %ls%ls", kRunLogName, reason, advice);
}

bool runLogRefused(Error error) {
  return error.kind == kErrorLink || error.kind == kErrorStranger || error.kind == kErrorNoSafeTurn;
}

bool openFolderWarning(wchar_t* text, size_t capacity) {
  wchar_t folder[kPathCapacity];
  workingDirectory(folder, kPathCapacity);
  FileFacts f;
  fileFacts(kRunLogFile, &f);
  openFolderWords(f, folder, text, capacity);
  return text[0] != 0;
}

int takenAdapterWords(void (*say)(const wchar_t* words)) {
  TakenAdapter adapters[8];
  int count = takenAdapters(adapters, 8);
  for (int i = 0; i < count; ++i) {
    const TakenAdapter& a = adapters[i];
    wchar_t who[200] = L"a program (root may see which)";
    if (a.holderCount) swprintf(who, 200, L"%ls (pid %ld)", a.holders[0].name, a.holders[0].pid);
    // brltty takes these chips for braille displays the moment they are
    // plugged in; it is the usual taker on Ubuntu and Raspberry Pi OS.
    const wchar_t* fix =
        a.holderCount && wcscmp(a.holders[0].name, L"brltty") == 0
            ? L"the braille display service takes such adapters: remove it (sudo apt remove "
              L"brltty) or disable its udev rule, then plug the adapter in again"
            : L"stop it, then plug the adapter in again";
    wchar_t words[kMessageCapacity];
    swprintf(words, kMessageCapacity,
             L"the USB serial adapter %ls has no port: %ls took it for itself through usbfs "
             L"(%ls); %ls",
             a.about, who, a.node, fix);
    say(words);
  }
  return count;
}

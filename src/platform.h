// The few services varnok needs from the system it runs on.
//
// The rest of the program is written once against this header. Each
// platform implements it in a few files chosen by CMake: *-win32.cc with
// the Win32 serial, profile and wait services and the C runtime, *-posix.cc
// with termios and stand-ins of our own. The unit tests link a fake in
// their place that records what the program asked for.
//
// The platform gives facts: what failed, in one closed set of kinds, who
// owns a device or a file, which processes hold a port. It writes no
// sentence for people; the advice unit words every fact, alike on every
// platform.
#ifndef VARNOK_PLATFORM_H
#define VARNOK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/// What went wrong. Each platform maps its own codes to these in one place,
/// so that the same situation gives the same kind everywhere.
enum ErrorKind {
  kErrorNone,
  kErrorNotFound,     // no such device, file or folder
  kErrorDenied,       // this user may not open it
  kErrorBusy,         // another run or program holds the port
  kErrorNotSerial,    // the port names something that is no serial device
  kErrorStalled,      // the device took no bytes for kStallMilliseconds
  kErrorNotRegular,   // a file that is a folder, a FIFO or a device
  kErrorRefused,      // the line settings' definition could not be read
  kErrorConsole,      // the port is the system console, where the kernel speaks
  kErrorTerminal,     // a terminal of this machine, no serial port: a virtual
                      // console, a process's own terminal, the pseudo-terminal
                      // multiplexer
  kErrorBadAddress,   // a network port's name that is no address
  kErrorUnknownHost,  // its host is no name the name service knows
  kErrorNoLookup,     // its host could not be looked up: no name server answered
  kErrorUnreachable,  // the connection was refused or cannot be made (code: the system's)
  kErrorNoAnswer,     // the far end did not answer in time
  kErrorClosed,       // the far end closed the connection
  kErrorNotComPort,   // the far end does not take the COM-port option (RFC 2217)
  kErrorLink,         // a file of the run's is a link: a symbolic one, or one of several
                      // names of a file; never followed, read or written
  kErrorStranger,     // a file of the run's belongs to a user the folder does not trust
  kErrorNoSafeTurn,   // the log's turn could only be taken on a lock that users outside
                      // its owner and group could hold (code: why the lock file could not
                      // be used, 0 where it was there but not fit)
  kErrorOther,        // anything else: the system's own words tell
};

/// A failure: its kind, and the system's own code (errno, GetLastError)
/// caught at the moment it happened, for the system's words.
struct Error {
  ErrorKind kind;
  unsigned long code;
};

/// The system's own words for `code`, on one line, in English where the
/// system has them (the run log holds one byte per character).
void systemErrorText(unsigned long code, wchar_t* text, size_t capacity);

/// Room for a path, a user's or a group's name in the facts below.
const size_t kPathCapacity = 1024;
const size_t kNameCapacity = 64;

/// Opens whichever of descriptors 0 to 2 (stdin, stdout, stderr) the caller
/// left closed on the null device, so that a file the program opens later
/// never takes their place. Call it before anything else is opened.
void openStandardStreams();

/// Milliseconds on a clock that never goes back, 64 bits wide: a 32-bit
/// count would overflow after 25 days of uptime.
int64_t monotonicMilliseconds();

/// A moment by which a wait gives up, on monotonicMilliseconds' clock: the
/// run makes one from its 10 seconds and hands it down to every wait.
struct Deadline {
  int64_t at;
};

/// The deadline `milliseconds` from now.
inline Deadline deadlineIn(int64_t milliseconds) {
  return Deadline{monotonicMilliseconds() + milliseconds};
}

/// The milliseconds left until `deadline`; 0 once it has passed.
inline int64_t timeLeft(Deadline deadline) {
  int64_t left = deadline.at - monotonicMilliseconds();
  return left > 0 ? left : 0;
}

/// The earlier of two deadlines.
inline Deadline earlier(Deadline a, Deadline b) {
  return a.at < b.at ? a : b;
}

// The serial device.

/// An open serial device. `kNoDevice` is no device at all; `kBadDevice` is
/// what a failed open leaves behind (Win32's INVALID_HANDLE_VALUE).
typedef intptr_t Device;
const Device kNoDevice = 0;
const Device kBadDevice = -1;

/// How long a device may take no bytes at all before a write gives up.
const int kStallMilliseconds = 2000;

/// How long a run waits in all for its turn on a port that another run (or
/// another program) holds, and for a port over the network to answer.
const uint32_t kTurnMilliseconds = 10000;

/// A run's place in the queue of this machine's runs for one thing they
/// take turns on (a serial device, a port over the network, the run log),
/// and its turn there once it has it. Runs are served in the order they
/// came: a run's first try is its arrival, kept through every later try,
/// and a run that died is skipped. Arriving, waiting and taking the turn
/// are one algorithm on every platform; what holds a place differs with
/// what is queued on (a lock on the device or file, a name for a far port).
/// Starts zeroed: no place. queueLeave gives up the place and the turn.
struct Queue {
  wchar_t key[300];  // what is queued on, where it is known by a name
  int64_t arrival;   // this run's arrival, as the platform orders them; 0 before
  int64_t passed;    // places ahead known to be free, where the platform walks them
  intptr_t place;    // what holds the place (a descriptor or handle plus one); 0: none
  intptr_t turn;     // what holds the turn where the thing itself does not; 0: none
  bool inLine;       // the place takes part in the order (no locks: the run goes without)
};

/// Leaves the queue at once, place and turn: a run that gave up must not
/// hold up those after it. Does nothing for a queue with no place.
void queueLeave(Queue* queue);

/// Opens the serial device `name` (as configured, e.g. "COM3" or a device
/// path) for reading and writing, without waiting for carrier, once every
/// run ahead of this one in `queue` (the device's, whatever name it goes
/// by) has let go of it and no other program that locks it holds it,
/// waiting until `deadline` (monotonicMilliseconds). The first call is the
/// run's arrival, even where the device cannot be opened yet. kErrorBusy
/// when the deadline passed: the place is kept for a later call (or
/// queueLeave). Once open, the device holds the turn and the place until
/// deviceClose or the end of the process, however it ends. Returns
/// kBadDevice and sets `*error` when it cannot open: kErrorNotSerial when
/// the name leads to something that is no serial device (a file would be
/// overwritten by the messages), kErrorConsole or kErrorTerminal for a
/// console or terminal, which is never opened.
Device deviceOpen(const wchar_t* name, Queue* queue, Deadline deadline, Error* error);

/// Sets `device` to `definition` ("baud,parity,data bits,stop bits"; the
/// program asks only for the tuner's "9600,N,8,1"), with DTR handshaking or
/// the nearest thing the platform has, and a bound on every write.
/// kErrorRefused when the definition cannot be read; any other kind when
/// the device refused the settings; kErrorNone when they were applied.
Error deviceConfigure(Device device, const wchar_t* definition);

/// Writes all `count` bytes and returns once they have left for the line.
/// Returns false, with `*error` set, when the write failed or fell short;
/// kErrorStalled when the device took nothing for about kStallMilliseconds,
/// so that a line held by flow control never holds up the run for long.
bool deviceWrite(Device device, const unsigned char* bytes, uint32_t count, Error* error);

/// Releases `device`, with its turn and its place in the queue; does
/// nothing for kNoDevice or kBadDevice. `stalled`: a write gave up on a
/// stalled line, and what the line still holds is dropped.
void deviceClose(Device device, bool stalled);

// Sockets, for ports reached over the network.

/// An open TCP connection, or kNoSocket.
typedef intptr_t Socket;
const Socket kNoSocket = -1;

/// An address of a far port, as numbers: its family (4 or 6), its bytes
/// (4 of them for IPv4), an IPv6 link's scope, and the port.
struct NetAddress {
  int family;
  uint8_t bytes[16];
  uint32_t scope;
  uint16_t port;
};

/// The most addresses of one name that are kept and tried.
const int kMostAddresses = 8;

/// Looks up the addresses of `host` (a name, an IPv4 or an IPv6 address)
/// with `port`, by `deadline` (monotonicMilliseconds), in the order they
/// are to be tried; up to `capacity` of them into `found`. Returns how many;
/// 0 with `*error` set where there are none: kErrorUnknownHost,
/// kErrorNoLookup, kErrorNoAnswer when the deadline passed.
int socketLookUp(const wchar_t* host, uint16_t port, Deadline deadline, NetAddress* found,
                 int capacity, Error* error);

/// Connects to the first of `count` addresses that takes the connection,
/// trying each in turn, by `deadline`; no delay for small writes. kNoSocket
/// with `*error` set when it cannot: kErrorUnreachable, kErrorNoAnswer when
/// the deadline passed.
Socket socketConnect(const NetAddress* addresses, int count, Deadline deadline, Error* error);

/// Sends all `count` bytes; kErrorStalled when the far end takes none for
/// kStallMilliseconds, kErrorClosed when it is gone.
bool socketSend(Socket socket, const uint8_t* bytes, size_t count, Error* error);

/// How many bytes sent are not yet taken (acknowledged) by the far end; 0
/// where the platform does not tell.
long socketUnsent(Socket socket);

/// What has arrived, waiting until `deadline` for something: the number of
/// bytes, 0 when the deadline passed with none, -1 when the far end closed
/// the connection or it failed (`*error` says which).
long socketReceive(Socket socket, uint8_t* bytes, size_t capacity, Deadline deadline, Error* error);

/// Tells the far end that nothing more will be sent; what it sends can
/// still be received.
void socketEndSending(Socket socket);

void socketClose(Socket socket);

/// Takes this run's turn in `queue`, the queue known by `key` (a far
/// port's: of what it reaches, however it was written; letters, digits and
/// '-'), waiting until `deadline` while runs of this machine that came
/// earlier are in it. False, with kErrorBusy, when the deadline passed: the
/// place is kept for a later call. The turn is kept until queueLeave or the
/// end of the process.
bool takeNamedTurn(Queue* queue, const wchar_t* key, Deadline deadline, Error* error);

// Files, time and waiting.

/// Copies the value of `key` in `section` of the profile file `file` into
/// `value` (at most capacity - 1 characters, always terminated) and returns
/// the number of characters copied; 0 when there is no such value, or the
/// file is one fileState does not call readable.
uint32_t readProfileString(const wchar_t* section, const wchar_t* key, wchar_t* value,
                           uint32_t capacity, const wchar_t* file);

/// Blocks the thread for `milliseconds`.
void sleepMilliseconds(uint32_t milliseconds);

/// Whether the file `file` can be read, for telling a missing settings file
/// from one that cannot be read; the reason in `*error` for the latter
/// (kErrorNotRegular for a folder, a FIFO or a device, which the profile
/// reader does not read: it could keep it waiting for ever). A file of the
/// run's is used only where it is what it seems: kErrorLink for a link
/// (never followed) or a file with more names than one, kErrorStranger for
/// a file of a user the folder does not trust; trusted are this user, root,
/// the folder's owner and, where the folder lets its group write, the
/// group's members.
enum FileState { kFileReadable, kFileMissing, kFileUnreadable };
FileState fileState(const wchar_t* file, Error* error);

/// The local time at `seconds` since 1970 (UTC) as "Www Mmm dd hh:mm:ss
/// yyyy" (24 characters and a terminator), English names, the day
/// zero-padded; correct past 2038.
void timeText(int64_t seconds, char text[25]);

/// timeText for the time now.
void localTimeText(char text[25]);

/// The run log, named the Windows way relative to the working directory;
/// kRunLogName is the name alone, as messages give it.
const wchar_t kRunLogFile[] = L".\\varnok.out";
const wchar_t* const kRunLogName = kRunLogFile + 2;

/// The file whose lock gives the turn to write in the log, beside it (on
/// systems whose files take such locks).
const wchar_t kRunLogLockFile[] = L".\\varnok.out.lock";
const wchar_t* const kRunLogLockName = kRunLogLockFile + 2;

/// Opens the run log for appending, creating it, and takes this run's turn
/// in `turn`, the log's queue, to write a record there: waits until
/// `deadline` while runs that came earlier write theirs (or another
/// program holds the log), and keeps others from writing theirs until
/// closeRunLog. A later call keeps the run's arrival. Only the log's owner and group can take that
/// turn: no other reader of it can hold up a run, and where the turn could only be taken where
/// others could hold it, no record is written (kErrorNoSafeTurn). Never waits on the file itself (a
/// FIFO with no reader is refused, one that is full fails the write). nullptr when it cannot, with
/// `*error` set: kErrorBusy when another run kept its turn all that time; kErrorNotRegular for a
/// varnok.out that is neither a regular file nor a FIFO (a device, a socket), which is not opened
/// at all: a device opened by mistake could be the tuner's own port; kErrorLink and kErrorStranger
/// as for fileState, nothing made through a link. A log (or lock) that root makes belongs to the
/// folder's owner, whose runs use it next. With `create` false a missing varnok.out is not made:
/// kErrorNotFound.
FILE* openRunLog(bool create, Queue* turn, Deadline deadline, Error* error);

/// Ends a record that was cut short (a full disk) with exactly what it
/// lacks, so that the next one starts on a line of its own: a line feed
/// after a lone carriage return, CR LF after any other last byte; nothing
/// where the log is empty or ends with a whole line.
void endCutLine(FILE* log);

/// Closes the log and gives up the turn to write in it, and the place.
void closeRunLog(FILE* log, Queue* turn);

/// Whether `stream` takes a short line now, without waiting: a message
/// written while the run holds its place must not hold it up behind a
/// reader that does not read.
bool takesLineNow(FILE* stream);

/// Goes on in a process of its own, cut loose from the caller: no stdin,
/// stdout or stderr, no terminal, the caller's signals not its own, so that
/// the caller's process can end now. kApartCaller in the calling process,
/// kApartHelper in the new one; kApartFailed where the platform cannot (no
/// new process).
enum Apart { kApartFailed, kApartCaller, kApartHelper };
Apart continueApart();

/// What a line feed of the run log becomes when written to the stream from
/// openRunLog, so that the file holds CR LF: "\n" where the stream is in
/// text mode and the runtime adds the CR, "\r\n" where it writes bytes as
/// they are.
extern const char kLogLineEnd[];

// Facts for setting up: what varnok --check and --ports report, and what
// the messages name. A fact a platform cannot tell is reported unknown.

/// Makes `folder` the working directory; false, with `*error` set, when it
/// cannot.
bool changeDirectory(const wchar_t* folder, Error* error);

/// The working directory, cut to capacity - 1 characters.
void workingDirectory(wchar_t* text, size_t capacity);

/// The full path of `file` (named relative to the working directory).
void fullPath(const wchar_t* file, wchar_t* text, size_t capacity);

/// The device path the port name stands for (COMn's path, Windows'
/// "\\.\COM5") and the device it leads to once links are followed (the
/// same where there is no link).
void deviceTarget(const wchar_t* port, wchar_t path[kPathCapacity], wchar_t target[kPathCapacity]);

/// Who may open a device: its owner, its group, whether the group may read
/// and write it, and whether this user is in that group by the user
/// database. `known` is false where the platform does not say.
struct DeviceAccess {
  bool known;
  wchar_t device[kPathCapacity];  // links followed
  wchar_t owner[kNameCapacity];
  wchar_t group[kNameCapacity];
  bool groupMayUse;
  bool othersMayOpen;           // any user at all may open it, to read at least
  wchar_t user[kNameCapacity];  // this process's user
  bool userInGroup;
};
void deviceAccess(const wchar_t* port, DeviceAccess* access);

/// A process that has a device open.
struct Holder {
  long pid;
  wchar_t name[kNameCapacity];
};

/// The processes other than this one that hold the device `port` open, as
/// far as this user may look; up to `capacity` of them. Returns how many,
/// 0 where none are seen or the platform does not say.
int portHolders(const wchar_t* port, Holder* holders, int capacity);

/// What a file the run reads or writes (named relative to the working
/// directory) is, looked at without following a link and without opening
/// it. Where there is no such file, the owner facts are the working
/// directory's. `known` is false where the platform tells no owners; the
/// link facts are told everywhere.
struct FileFacts {
  bool known;
  bool exists;
  bool mine;                      // it belongs to this process's user
  bool link;                      // a symbolic link (on Windows, a reparse point)
  wchar_t target[kPathCapacity];  // where the link leads, as written; "" where not told
  unsigned long names;            // how many names (hard links) the file has
  bool regular;
  bool stranger;  // its owner is none the folder trusts (kErrorStranger)
  wchar_t owner[kNameCapacity];
  wchar_t user[kNameCapacity];  // this process's user
  bool folderOpenToAll;         // every user may make files in the working directory
};
void fileFacts(const wchar_t* file, FileFacts* facts);

/// The example settings that came with the program (beside it on Windows,
/// in its documents elsewhere), into `path`; false where there are none.
bool exampleSettings(wchar_t path[kPathCapacity]);

/// The command that copies a file, for advice: "cp" or "copy".
extern const wchar_t kCopyCommand[];

/// Whether this process can see every process's open files (root can, as
/// far as the system lets it), so that holders not found are none.
bool seesEveryHolder();

/// Whether a run could append its record to varnok.out, taking its turn
/// there as openRunLog would, writing nothing and making no file; `*error`
/// says why not, with openRunLog's kinds.
bool runLogAppendable(Error* error);

/// A serial port present, as varnok --ports lists it.
struct PortInfo {
  wchar_t name[kPathCapacity];    // for varnok.ini: a name that survives replugging if any
  wchar_t device[kPathCapacity];  // the device it leads to, where the name is a link
  wchar_t alias[16];              // the COM name that stands for it, where one does
  wchar_t driver[kNameCapacity];  // its driver, and a UART's type
  wchar_t about[256];             // what tells it apart: USB ids, maker, product, serial
  bool console;                   // the system console: no place for a tuner
};

/// Calls `found` once for each serial port present, opening none; returns
/// how many.
typedef void (*PortFound)(const PortInfo& port, void* context);
int listPorts(PortFound found, void* context);

/// A USB serial adapter whose interface a program took for itself through
/// usbfs (the braille display service does so), so that it has no port.
struct TakenAdapter {
  wchar_t about[256];           // USB ids, maker, product, serial
  wchar_t node[kPathCapacity];  // its usbfs device
  Holder holders[4];            // who has that open, as far as this user may see
  int holderCount;
};

/// The adapters taken so, up to `capacity`; how many.
int takenAdapters(TakenAdapter* adapters, int capacity);

#endif  // VARNOK_PLATFORM_H

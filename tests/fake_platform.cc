/*
 * Stands in for the platform layer with in-memory behaviour that the tests steer through the
 * fields of namespace fake. Each device, queue and sleep call is appended to fake::calls as a line
 * of text, and the switches decide what the next open, configure, write or log open returns. Time
 * is fake::now, which moves only through sleeps and through waiting for a held port, so deadlines
 * are reproducible. reset() must run before each test: it clears the switches, deletes the log
 * file and zeroes the program-wide port state.
 */
#include "fake_platform.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "key_command.h"
#include "serial_line.h"

// The fake writes the log in binary mode and adds the CR itself, so the
// bytes are the same on every platform the tests run on.
const char kLogLineEnd[] = "\r\n";

namespace fake {

// Calls in order, as text such as "open COM1 waited 200", "write 02 31" or "sleep 50"; writes()
// reads the writes back from here.
std::vector<std::string> calls;
std::map<std::wstring, std::wstring> settings;
bool openFails;
ErrorKind configureResult;
// The 1-based number of the deviceWrite call that fails; 0 fails none, since writeCount is at
// least 1 once compared.
int failWriteNumber;
ErrorKind failWriteKind;
bool logFails;
bool farBusy;
// Milliseconds another run still holds the port; each deviceOpen subtracts what its deadline lets
// it wait.
uint32_t heldFor;
// The log's bytes as they stood at the last deviceOpen, so a test sees what was written before the
// port opened.
std::string logAtOpen;
int64_t now;
const char kLogPath[] = "fake-varnok.out";

namespace {
// Counts every deviceWrite since reset, failed ones included.
int writeCount;
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += *text < 128 ? char(*text) : '?';
  return out;
}
}  // namespace

void reset() {
  calls.clear();
  settings.clear();
  openFails = false;
  configureResult = kErrorNone;
  failWriteNumber = 0;
  failWriteKind = kErrorOther;
  logFails = false;
  farBusy = false;
  heldFor = 0;
  logAtOpen.clear();
  now = 0;
  writeCount = 0;
  // The log is opened for appending, so it is deleted here to start each test empty.
  std::remove(kLogPath);
  // Program-wide state starts over as in a new process.
  hPort = Port();
  std::memset(portName, 0, sizeof portName);
  // The three bytes at kKeySlot go back to 0xFF.
  std::memset(keyMessage + kKeySlot, 0xFF, 3);
}

std::string logBytes() {
  std::ifstream in(kLogPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    // Bytes {0x02, 0xA1} give "02 A1"; the buffer of 4 holds a space, two digits and the
    // terminator.
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
    out += b;
  }
  return out;
}

std::vector<std::string> writes() {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind("write ", 0) == 0) out.push_back(c.substr(6));
  return out;
}

}  // namespace fake

Device deviceOpen(const wchar_t* name, Queue* queue, Deadline deadline, Error* error) {
  fake::calls.push_back("open " + fake::narrow(name));
  fake::logAtOpen = fake::logBytes();
  if (fake::heldFor > 0) {
    // Another run holds the port for heldFor milliseconds more.
    uint32_t waited = uint32_t(std::min<int64_t>(timeLeft(deadline), fake::heldFor));
    fake::heldFor -= waited;
    fake::now += waited;
    fake::calls.back() += " waited " + std::to_string(waited);
    if (fake::heldFor > 0) {
      *error = Error{kErrorBusy, 0};
      // A place in the queue is left set, so a later queueLeave records "leave queue".
      queue->place = 1;  // kept for another try
      return kBadDevice;
    }
  }
  // An empty name fails too, as not found with code 2.
  if (fake::openFails || !*name) {
    *error = Error{kErrorNotFound, 2};
    return kBadDevice;
  }
  return Device(42);
}

Error deviceConfigure(Device, const wchar_t* definition) {
  fake::calls.push_back("configure " + fake::narrow(definition));
  // Only kErrorOther carries a system code (22); every other result has code 0.
  return Error{fake::configureResult, fake::configureResult == kErrorOther ? 22ul : 0ul};
}

bool deviceWrite(Device, const unsigned char* bytes, uint32_t count, Error* error) {
  if (++fake::writeCount == fake::failWriteNumber) {
    fake::calls.push_back("write failed");
    *error = Error{fake::failWriteKind, fake::failWriteKind == kErrorOther ? 5ul : 0ul};
    return false;
  }
  fake::calls.push_back("write " + fake::hex(bytes, count));
  return true;
}

void deviceClose(Device device, bool stalled) {
  // Failed opens record no close line.
  if (device != kNoDevice && device != kBadDevice)
    fake::calls.push_back(stalled ? "close, unsent bytes dropped" : "close");
}

void queueLeave(Queue* queue) {
  if (queue->place) fake::calls.push_back("leave queue");
  queue->place = 0;
}

void systemErrorText(unsigned long code, wchar_t* text, size_t capacity) {
  std::swprintf(text, capacity, L"fake error %lu", code);
}

uint32_t readProfileString(const wchar_t* section, const wchar_t* key, wchar_t* value,
                           uint32_t capacity, const wchar_t*) {
  value[0] = 0;
  auto found = fake::settings.find(key);
  if (std::wcscmp(section, L"Settings") != 0 || found == fake::settings.end()) return 0;
  // At most capacity - 1 characters are copied. A value is found only in section "Settings",
  // looked up by its key.
  size_t length = std::min<size_t>(found->second.size(), capacity - 1);
  std::wmemcpy(value, found->second.c_str(), length);
  value[length] = 0;
  return uint32_t(length);
}

void sleepMilliseconds(uint32_t milliseconds) {
  fake::calls.push_back("sleep " + std::to_string(milliseconds));
  fake::now += milliseconds;
}

int64_t monotonicMilliseconds() {
  return fake::now;
}

FileState fileState(const wchar_t*, Error*) {
  // The settings file counts as missing exactly when the test has set no setting.
  return fake::settings.empty() ? kFileMissing : kFileReadable;
}

void workingDirectory(wchar_t* text, size_t capacity) {
  std::wcsncpy(text, L"/fake", capacity);
}

void openStandardStreams() {}

void timeText(int64_t, char text[25]) {
  std::strcpy(text, "Mon Jan 05 09:30:00 2009");
}

void localTimeText(char text[25]) {
  timeText(0, text);
}

FILE* openRunLog(bool, Queue*, Deadline, Error* error) {
  if (fake::logFails) {
    *error = Error{kErrorDenied, 13};
    return nullptr;
  }
  return std::fopen(fake::kLogPath, "ab");
}

void endCutLine(FILE* log) {
  std::string bytes = fake::logBytes();
  // A log cut mid-line is finished: after a lone '\r' only '\n' is added. An empty log, or one
  // ending in '\n', gets nothing.
  if (!bytes.empty() && bytes.back() != '\n') std::fputs(bytes.back() == '\r' ? "\n" : "\r\n", log);
}

void closeRunLog(FILE* log, Queue*) {
  std::fclose(log);
}

bool takesLineNow(FILE*) {
  return true;
}

Apart continueApart() {
  return kApartFailed;
}

bool changeDirectory(const wchar_t*, Error*) {
  return true;
}

void fullPath(const wchar_t* file, wchar_t* text, size_t capacity) {
  wcsncpy(text, file, capacity);
}

void deviceTarget(const wchar_t* port, wchar_t path[kPathCapacity], wchar_t target[kPathCapacity]) {
  wcsncpy(path, port, kPathCapacity);
  wcsncpy(target, port, kPathCapacity);
}

void deviceAccess(const wchar_t*, DeviceAccess* access) {
  *access = DeviceAccess();
}

int portHolders(const wchar_t*, Holder*, int) {
  return 0;
}

void fileFacts(const wchar_t*, FileFacts* facts) {
  *facts = FileFacts();
}

const wchar_t kCopyCommand[] = L"cp";

bool exampleSettings(wchar_t path[kPathCapacity]) {
  wcsncpy(path, L"/usr/share/doc/varnok/varnok.ini.example", kPathCapacity);
  return true;
}

bool seesEveryHolder() {
  return false;
}

bool runLogAppendable(Error*) {
  return true;
}

int listPorts(PortFound, void*) {
  return 0;
}

int takenAdapters(TakenAdapter*, int) {
  return 0;
}

// Every name is ::1 and 127.0.0.1. The far end refuses every connection,
// or with farBusy takes it and closes at once, as one in use does.
int socketLookUp(const wchar_t*, uint16_t port, Deadline, NetAddress* found, int, Error*) {
  // Two addresses are written: IPv6 loopback first, then IPv4 127.0.0.1.
  found[0] = NetAddress{6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, port};
  found[1] = NetAddress{4, {127, 0, 0, 1}, 0, port};
  return 2;
}

Socket socketConnect(const NetAddress*, int, Deadline, Error* error) {
  *error = Error{kErrorUnreachable, 111};
  // The error is set even when a socket is returned. Socket 7's sends and receives then report
  // kErrorClosed at once.
  return fake::farBusy ? Socket(7) : kNoSocket;
}

bool socketSend(Socket, const uint8_t*, size_t, Error* error) {
  *error = Error{kErrorClosed, 0};
  return false;
}

long socketUnsent(Socket) {
  return 0;
}

long socketReceive(Socket, uint8_t*, size_t, Deadline, Error* error) {
  *error = Error{kErrorClosed, 0};
  return -1;
}

void socketEndSending(Socket) {}

void socketClose(Socket) {}

bool takeNamedTurn(Queue* queue, const wchar_t* key, Deadline, Error*) {
  // Joining is recorded only while place is 0, so a second take of the turn adds no line.
  if (!queue->place) fake::calls.push_back("join queue " + fake::narrow(key));
  queue->place = 1;
  return true;
}

// Sockets on Windows: Winsock TCP connections with every wait bounded, the
// name's lookup included, for ports reached over the network.
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "platform-win32.h"
#include "platform-socket.h"

namespace {

DWORD remaining(Deadline deadline) {
  return DWORD(timeLeft(deadline));
}

// The time left as select takes it.
timeval selectTime(Deadline deadline) {
  DWORD left = remaining(deadline);
  timeval t = {long(left / 1000), long(left % 1000) * 1000};
  return t;
}

// The lookup runs in a thread of its own, so that the run can stop
// waiting for it at its deadline: getaddrinfo takes as long as the
// resolver likes. What it reads and writes stays in place after that.
struct Lookup {
  wchar_t host[1024];
  wchar_t port[8];
  ADDRINFOW* result;
  int code;
} lookup;

DWORD WINAPI lookUpNow(void*) {
  ADDRINFOW hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  lookup.code = GetAddrInfoW(lookup.host, lookup.port, &hints, &lookup.result);
  return 0;
}

ADDRINFOW* lookUp(const wchar_t* host, uint16_t port, Deadline deadline, Error* error) {
  _snwprintf(lookup.host, 1024, L"%ls", host);
  lookup.host[1023] = 0;
  _snwprintf(lookup.port, 8, L"%u", unsigned(port));
  lookup.result = NULL;
  HANDLE thread = CreateThread(NULL, 0, lookUpNow, NULL, 0, NULL);
  if (!thread) {
    *error = Error{kErrorNoLookup, 0};
    return NULL;
  }
  DWORD waited = WaitForSingleObject(thread, remaining(deadline));
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    *error = Error{kErrorNoAnswer, 0};
    return NULL;
  }
  if (lookup.code == 0) return lookup.result;
  *error = Error{lookup.code == WSAHOST_NOT_FOUND || lookup.code == WSANO_DATA ? kErrorUnknownHost
                                                                               : kErrorNoLookup,
                 0};
  return NULL;
}

SOCKET connectTo(const NetAddress& address, Deadline deadline, Error* error) {
  sockaddr_storage to;
  int length = systemAddress(address, &to);
  SOCKET s = socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  if (s == INVALID_SOCKET || ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    *error = Error{kErrorUnreachable, (unsigned long)WSAGetLastError()};
    if (s != INVALID_SOCKET) closesocket(s);
    return INVALID_SOCKET;
  }
  int code = connect(s, reinterpret_cast<sockaddr*>(&to), length) == 0 ? 0 : WSAGetLastError();
  if (code == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval t = selectTime(deadline);
    int size = sizeof code;
    if (select(0, NULL, &writable, &failed, &t) <= 0)
      code = WSAETIMEDOUT;
    else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0)
      code = WSAGetLastError();
  }
  if (code == 0) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Every segment acknowledged at once: a server that answers in pieces
    // holds each until the last is acknowledged, and Windows delays an
    // acknowledgement by up to 200 ms. Windows 8 and later; before, and
    // under Wine, the default stays.
    DWORD everySegment = 1, returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, NULL, 0, &returned,
             NULL, NULL);
    return s;
  }
  closesocket(s);
  *error = code == WSAETIMEDOUT ? Error{kErrorNoAnswer, 0}
                                : Error{kErrorUnreachable, (unsigned long)code};
  return INVALID_SOCKET;
}

// Waits until `s` is ready to read or write, or `deadline`.
bool ready(SOCKET s, bool write, Deadline deadline) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval t = selectTime(deadline);
  return select(0, write ? NULL : &set, write ? &set : NULL, NULL, &t) > 0;
}

}  // namespace

int socketLookUp(const wchar_t* host, uint16_t port, Deadline deadline, NetAddress* found,
                 int capacity, Error* error) {
  static bool started = false;
  WSADATA data;
  if (!started && WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    *error = Error{kErrorUnreachable, (unsigned long)WSAGetLastError()};
    return 0;
  }
  started = true;
  ADDRINFOW* addresses = lookUp(host, port, deadline, error);
  int count = 0;
  for (ADDRINFOW* a = addresses; a && count < capacity; a = a->ai_next)
    count += ourAddress(a->ai_addr, &found[count]);
  if (addresses) FreeAddrInfoW(addresses);
  if (addresses && !count) *error = Error{kErrorUnknownHost, 0};
  return count;
}

Socket socketConnect(const NetAddress* addresses, int count, Deadline deadline, Error* error) {
  *error = Error{kErrorNoAnswer, 0};  // where no address can be tried in time
  SOCKET s = INVALID_SOCKET;
  for (int i = 0; i < count && s == INVALID_SOCKET && remaining(deadline); ++i)
    s = connectTo(addresses[i], deadline, error);
  return s == INVALID_SOCKET ? kNoSocket : Socket(s);
}

bool socketSend(Socket socket, const uint8_t* bytes, size_t count, Error* error) {
  SOCKET s = SOCKET(socket);
  size_t done = 0;
  int64_t lastProgress = monotonicMilliseconds();
  while (done < count) {
    int n = send(s, reinterpret_cast<const char*>(bytes + done), int(count - done), 0);
    if (n > 0) {
      done += size_t(n);
      lastProgress = monotonicMilliseconds();
      continue;
    }
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      *error = Error{kErrorClosed, (unsigned long)code};
      return false;
    }
    if (!ready(s, true, Deadline{lastProgress + kStallMilliseconds})) {
      *error = Error{kErrorStalled, 0};
      return false;
    }
  }
  return true;
}

long socketUnsent(Socket) {
  // Winsock tells no count of bytes not yet taken by the far end: a write
  // is done once Winsock has taken it.
  return 0;
}

long socketReceive(Socket socket, uint8_t* bytes, size_t capacity, Deadline deadline,
                   Error* error) {
  SOCKET s = SOCKET(socket);
  for (;;) {
    int n = recv(s, reinterpret_cast<char*>(bytes), int(capacity), 0);
    if (n > 0) return long(n);
    int code = n == 0 ? 0 : WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      *error = Error{kErrorClosed, (unsigned long)code};
      return -1;
    }
    if (!remaining(deadline) || !ready(s, false, deadline)) return 0;
  }
}

void socketEndSending(Socket socket) {
  if (socket != kNoSocket) shutdown(SOCKET(socket), SD_SEND);
}

void socketClose(Socket socket) {
  if (socket != kNoSocket) closesocket(SOCKET(socket));
}

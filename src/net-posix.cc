// Sockets on POSIX systems: TCP connections with every wait bounded, the
// name's lookup included, for ports reached over the network.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include "platform-posix.h"
#include "platform-socket.h"

namespace {

// The time left as poll takes it.
int remaining(Deadline deadline) {
  int64_t left = timeLeft(deadline);
  return int(left < 1000000 ? left : 1000000);
}

// The addresses of `host`, looked up by `deadline`: getaddrinfo alone
// could wait for a name server for as long as the resolver likes.
// An address written as one needs no lookup, and no thread for it. What
// the lookup reads stays in place after a lookup given up on.
addrinfo* lookUp(const char* host, const char* port, Deadline deadline, Error* error) {
  static addrinfo hints;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* numeric = nullptr;
  if (getaddrinfo(host, port, &hints, &numeric) == 0) return numeric;
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  static gaicb request;
  memset(&request, 0, sizeof request);
  request.ar_name = host;
  request.ar_service = port;
  request.ar_request = &hints;
  gaicb* requests[] = {&request};
  if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
    *error = Error{kErrorNoLookup, 0};
    return nullptr;
  }
  int found;
  while ((found = gai_error(&request)) == EAI_INPROGRESS) {
    int left = remaining(deadline);
    struct timespec wait = {left / 1000, long(left % 1000) * 1000000L};
    const gaicb* waiting[] = {&request};
    if (left == 0 || (gai_suspend(waiting, 1, &wait) == EAI_AGAIN && remaining(deadline) == 0)) {
      gai_cancel(&request);
      *error = Error{kErrorNoAnswer, 0};
      return nullptr;
    }
  }
  if (found == 0) return request.ar_result;
  *error =
      Error{found == EAI_NONAME || found == EAI_NODATA ? kErrorUnknownHost : kErrorNoLookup, 0};
  return nullptr;
}

// One address, by `deadline`; -1 with `*error` set when it cannot.
int connectTo(const NetAddress& address, Deadline deadline, Error* error) {
  sockaddr_storage to;
  socklen_t length = socklen_t(systemAddress(address, &to));
  int fd = socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Error{kErrorUnreachable, (unsigned long)errno};
    return -1;
  }
  int code = connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0 ? 0 : errno;
  if (code == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, remaining(deadline))) < 0 && errno == EINTR) {
    }
    socklen_t size = sizeof code;
    if (ready <= 0)
      code = ETIMEDOUT;
    else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
      code = errno;
  }
  if (code == 0) {
    // Each message goes at once, not held back to be joined with the next.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
  close(fd);
  *error =
      code == ETIMEDOUT ? Error{kErrorNoAnswer, 0} : Error{kErrorUnreachable, (unsigned long)code};
  return -1;
}

}  // namespace

int socketLookUp(const wchar_t* host, uint16_t port, Deadline deadline, NetAddress* found,
                 int capacity, Error* error) {
  static char name[1024], service[8];
  if (!narrowPath(host, name, sizeof name)) {
    *error = Error{kErrorUnknownHost, 0};
    return 0;
  }
  snprintf(service, sizeof service, "%u", unsigned(port));
  addrinfo* addresses = lookUp(name, service, deadline, error);
  int count = 0;
  for (addrinfo* a = addresses; a && count < capacity; a = a->ai_next)
    count += ourAddress(a->ai_addr, &found[count]);
  if (addresses) freeaddrinfo(addresses);
  if (addresses && !count) *error = Error{kErrorUnknownHost, 0};
  return count;
}

Socket socketConnect(const NetAddress* addresses, int count, Deadline deadline, Error* error) {
  *error = Error{kErrorNoAnswer, 0};  // where no address can be tried in time
  int fd = -1;
  for (int i = 0; i < count && fd < 0 && remaining(deadline) > 0; ++i)
    fd = connectTo(addresses[i], deadline, error);
  return fd < 0 ? kNoSocket : Socket(fd);
}

bool socketSend(Socket socket, const uint8_t* bytes, size_t count, Error* error) {
  if (writeAll(int(socket), bytes, count, error)) return true;
  if (error->kind != kErrorStalled) *error = Error{kErrorClosed, error->code};
  return false;
}

long socketUnsent(Socket socket) {
  int unsent = 0;
  return ioctl(int(socket), SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

long socketReceive(Socket socket, uint8_t* bytes, size_t capacity, Deadline deadline,
                   Error* error) {
  int fd = int(socket);
  for (;;) {
    ssize_t n = recv(fd, bytes, capacity, 0);
    if (n > 0) {
      // Acknowledged at once: a server that answers in pieces (ser2net
      // does) holds each piece until the last is acknowledged, and a
      // delayed acknowledgement costs 40 ms a piece. The kernel drops this
      // mode now and then, so it is asked for after every read.
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return long(n);
    }
    if (n == 0) {
      *error = Error{kErrorClosed, 0};
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = Error{kErrorClosed, (unsigned long)errno};
      return -1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int left = remaining(deadline);
    if (left == 0 || poll(&p, 1, left) == 0) return 0;
  }
}

void socketEndSending(Socket socket) {
  if (socket != kNoSocket) shutdown(int(socket), SHUT_WR);
}

void socketClose(Socket socket) {
  if (socket != kNoSocket) close(int(socket));
}

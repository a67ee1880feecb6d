// A far port's address both ways between the program's numbers and the
// socket interface's structures, which POSIX and Winsock lay out alike.
// Included by each platform's socket file after its own system headers.
#ifndef VARNOK_PLATFORM_SOCKET_H
#define VARNOK_PLATFORM_SOCKET_H

#include <string.h>

#include "platform.h"

/// `address` as the system takes it, into `to`; returns its length.
inline int systemAddress(const NetAddress& address, sockaddr_storage* to) {
  memset(to, 0, sizeof *to);
  if (address.family == 6) {
    sockaddr_in6* six = reinterpret_cast<sockaddr_in6*>(to);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(address.port);
    six->sin6_scope_id = address.scope;
    memcpy(&six->sin6_addr, address.bytes, 16);
    return int(sizeof *six);
  }
  sockaddr_in* four = reinterpret_cast<sockaddr_in*>(to);
  four->sin_family = AF_INET;
  four->sin_port = htons(address.port);
  memcpy(&four->sin_addr, address.bytes, 4);
  return int(sizeof *four);
}

/// The system's `from` (IPv4 or IPv6, its port included) as our numbers in
/// `*to`; false for another family.
inline bool ourAddress(const sockaddr* from, NetAddress* to) {
  memset(to, 0, sizeof *to);
  if (from->sa_family == AF_INET) {
    const sockaddr_in* four = reinterpret_cast<const sockaddr_in*>(from);
    to->family = 4;
    to->port = ntohs(four->sin_port);
    memcpy(to->bytes, &four->sin_addr, 4);
  } else if (from->sa_family == AF_INET6) {
    const sockaddr_in6* six = reinterpret_cast<const sockaddr_in6*>(from);
    to->family = 6;
    to->port = ntohs(six->sin6_port);
    to->scope = six->sin6_scope_id;
    memcpy(to->bytes, &six->sin6_addr, 16);
  }
  return to->family != 0;
}

#endif  // VARNOK_PLATFORM_SOCKET_H

// The queue of this machine's runs on POSIX systems, as the platform's
// files that take turns join it: a device, the run log's lock, a far port.
#ifndef VARNOK_QUEUE_POSIX_H
#define VARNOK_QUEUE_POSIX_H

#include <stdint.h>

#include "platform.h"

/// Notes this moment as the run's arrival in `queue`, once: the first
/// time it asks, whether or not it can take a place yet.
void queueArrive(Queue* queue);

/// Takes the place in `queue` that the run's arrival gives on the file
/// open as `fd` (a device, a lock file), which the queue keeps from now on
/// (queueLeave closes it). Where the file takes no record locks the run
/// goes without a place in the order.
void queueJoinFile(Queue* queue, int fd);

/// Takes the place in the queue known by `key` (a far port's), once.
void queueJoinName(Queue* queue, const wchar_t* key);

/// Waits until no run that came earlier is in `queue` and takes the turn
/// there: false with kErrorBusy once `deadline` has passed, the place kept.
bool queueWait(Queue* queue, Deadline deadline, Error* error);

#endif  // VARNOK_QUEUE_POSIX_H

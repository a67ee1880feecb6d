// The queue of runs on Windows, as the platform's files that take turns
// join it: a port, the run log, a far port.
#ifndef VARNOK_QUEUE_WIN32_H
#define VARNOK_QUEUE_WIN32_H

#include <stdint.h>

#include "platform.h"

/// Takes the place in the queue known by `key` ("port-COM5"), once: the
/// run's arrival.
void queueJoinName(Queue* queue, const wchar_t* key);

/// Waits until no run that came earlier is in `queue`: false with
/// kErrorBusy once `deadline` has passed, the place kept. The head of the
/// queue has the turn.
bool queueWait(Queue* queue, Deadline deadline, Error* error);

#endif  // VARNOK_QUEUE_WIN32_H

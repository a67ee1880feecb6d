// The queue of runs for a thing they take turns on (a port, a far port, the
// run log), shared by every run of the program whoever started it: run n
// owns a named mutex "Global\varnok-KEY#n" for as long as it is in the
// queue or has its turn, and goes once no lower number is owned. A place
// is held by owning its mutex, not by its name being there: a program that
// makes the names first, or keeps them open, holds no place, and a mutex
// whose owner died is free. Windows removes a named object with its last
// handle, so a run that dies, however it dies, leaves no place behind. A
// newcomer takes the number after the highest one owned: a lower one freed
// by a run that is done is never handed out while a later run still waits.
// The head of the queue has the turn; the caller then opens the thing
// itself, which another program may still hold.
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "platform-win32.h"
#include "queue-win32.h"

namespace {

const int kPlaces = 256;
// "Global\varnok-", a key and "#" with a place number.
const size_t kPlaceNameCapacity = sizeof(Queue().key) / sizeof(wchar_t) + 24;

void placeName(const Queue& queue, int number, wchar_t* name) {
  _snwprintf(name, kPlaceNameCapacity, L"Global\\varnok-%ls#%d", queue.key, number);
  name[kPlaceNameCapacity - 1] = 0;
}

// Whether this process now owns `h`: the mutex was free, or its owner died.
bool own(HANDLE h) {
  DWORD got = WaitForSingleObject(h, 0);
  return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

// Whether another process owns place `number`. A name that this user may
// not open was made by someone else (the queue's own are open to all) and
// is no run's.
bool placeHeld(const Queue& queue, int number) {
  wchar_t name[kPlaceNameCapacity];
  placeName(queue, number, name);
  HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
  if (!h) return false;
  bool held = !own(h);
  if (!held) ReleaseMutex(h);
  CloseHandle(h);
  return held;
}

// Security that lets every user's runs wait for and own the places (each
// run may be started by another user: a service, a person), and lets no
// one but the maker change that.
SECURITY_ATTRIBUTES* openToAll() {
  static SECURITY_ATTRIBUTES attributes;
  if (!attributes.nLength) {
    attributes.nLength = sizeof attributes;
    // Everyone (WD): SYNCHRONIZE | MUTEX_MODIFY_STATE, and no more.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &attributes.lpSecurityDescriptor, NULL))
      attributes.lpSecurityDescriptor = NULL;  // the default: this user's runs still queue
  }
  return &attributes;
}

// Whether a run that came earlier is still in the queue or has its turn.
bool earlierRunQueued(Queue* queue) {
  int mine = int(queue->arrival - 1);
  while (queue->passed < mine && !placeHeld(*queue, int(queue->passed))) ++queue->passed;
  return queue->passed < mine;
}

}  // namespace

void queueJoinName(Queue* queue, const wchar_t* key) {
  if (queue->place) return;
  const size_t kLast = sizeof queue->key / sizeof queue->key[0] - 1;
  wcsncpy(queue->key, key, kLast);
  queue->key[kLast] = 0;
  int highest = -1;
  for (int n = 0; n < kPlaces; ++n)
    if (placeHeld(*queue, n)) highest = n;
  // Where all are taken the run goes without a place.
  for (int n = highest + 1; n < kPlaces && !queue->place; ++n) {
    wchar_t name[kPlaceNameCapacity];
    placeName(*queue, n, name);
    HANDLE h = CreateMutexW(openToAll(), FALSE, name);
    if (!h) continue;  // a name someone else made, closed to us
    if (own(h)) {
      queue->place = intptr_t(h);
      queue->arrival = n + 1;
    } else {
      CloseHandle(h);  // a run that came at the same moment took it
    }
  }
  queue->passed = 0;
  queue->inLine = queue->place != 0;
}

bool queueWait(Queue* queue, Deadline deadline, Error* error) {
  while (queue->inLine && earlierRunQueued(queue)) {
    if (!timeLeft(deadline)) {
      *error = Error{kErrorBusy, 0};  // the place is kept for a later call
      return false;
    }
    Sleep(20);
  }
  return true;
}

void queueLeave(Queue* queue) {
  if (queue->place) {
    ReleaseMutex(HANDLE(queue->place));
    CloseHandle(HANDLE(queue->place));
  }
  queue->place = queue->turn = 0;
  queue->inLine = false;
}

bool takeNamedTurn(Queue* queue, const wchar_t* key, Deadline deadline, Error* error) {
  queueJoinName(queue, key);
  return queueWait(queue, deadline, error);
}

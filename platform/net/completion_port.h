// An I/O completion port for UDP sockets, in the Win32 shape the engine's socket manager
// expects: posted receives and sends complete on whichever thread waits on the port.
// Closing a socket aborts its posted receives (status 995); nothing completes afterwards.
#pragma once

#include "platform/net/winsock.h"

namespace platform::net {

struct OVERLAPPED {
  ULONG_PTR Internal;      // status: kStatusPending while the operation is outstanding
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
constexpr ULONG_PTR kStatusPending = 0x103;

struct WSABUF {
  ULONG len;
  char* buf;
};

// s = INVALID_SOCKET and existing = null: a new port. Otherwise associates s with the
// existing port under the completion key. Returns null on failure (WSAGetLastError).
HANDLE CreateIoCompletionPort(SOCKET s, HANDLE existing, ULONG_PTR key, DWORD concurrent_threads);
// Closes a port; waiters return FALSE. Sockets stay open but are no longer served.
BOOL CloseCompletionPort(HANDLE port);
// Waits up to ms (INFINITE for no limit). TRUE: a successful completion. FALSE with
// *overlapped null: time-out (WSA_WAIT_TIMEOUT) or closed port; FALSE with *overlapped
// set: that operation failed with the error in WSAGetLastError().
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD ms);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);

// Overlapped receive on an associated socket: always pends (SOCKET_ERROR with
// WSA_IO_PENDING); the datagram, its sender and length arrive with the completion. A
// datagram longer than the buffer completes with WSAEMSGSIZE and is not delivered cut.
int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, SOCKADDR* from,
                int* fromlen, OVERLAPPED* overlapped, void* completion_routine);
// Overlapped send: the datagram leaves at once (0) and a completion is queued; a refused
// send returns SOCKET_ERROR and queues nothing.
int WSASendTo(SOCKET s, const WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, const SOCKADDR* to,
              int tolen, OVERLAPPED* overlapped, void* completion_routine);

}  // namespace platform::net

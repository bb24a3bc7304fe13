// The UDP port reservation group: a script reserves a bound UDP port and receives an opaque
// token for it; a SIP call later takes the reservation over by that token. Tokens name slots
// of a table of live reservations together with a generation, so a token that was already
// taken, never existed or was forged is refused instead of naming someone else's socket.
#pragma once

#include <cstdint>
#include <memory>

#include "services/sockets/socket_routines.h"

// Reserves the first free port of the range (even ports only / SO_REUSEADDR when asked).
// The token is never 0; 0 means no port could be reserved.
uint32_t VYRReserveUDPPort(int firstPort, int lastPort, bool evenOnly, bool reuseAddress);
// Hands the reservation of `token` over to the caller and forgets it: a second take of the
// same token answers null.
std::unique_ptr<UDPPortRecord> VYRTakeUDPPortReservation(uint32_t token);
// The port of a live reservation (0 when the token names none); the reservation stays.
int32_t VYRUDPPortReservationPort(uint32_t token);
int VYRUDPPortReservationCount();

// The script method of the group: [0, token] or [104]. Arguments in script order.
struct VYRGetValidUDPPortResult {
  int32_t Status = 104;
  uint32_t Token = 0;
};
VYRGetValidUDPPortResult VYRGetValidUDPPort(int firstPort, int lastPort, bool evenOnly, bool reuseAddress);

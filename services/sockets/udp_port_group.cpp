// Reservation table: slot index in the low 16 bits, the slot's generation in the high 16
// bits. A slot's generation moves on each time it is emptied, so old tokens go stale.
#include "services/sockets/udp_port_group.h"

#include <mutex>
#include <vector>

namespace {

struct Slot {
  uint16_t Generation = 1;
  std::unique_ptr<UDPPortRecord> Record;
};

// Guards the slot table. Find takes no lock itself, so its callers must hold this one for as long
// as they use the returned pointer: a reservation may grow the vector and move the slots.
std::mutex g_lock;
std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}

constexpr size_t kMaxReservations = 0xFFFF;

Slot* Find(uint32_t token) {
  // The index counts from 1: token 0x00020003 means generation 2 in slots[2]. Index 0 is refused
  // before the subtraction below could wrap.
  uint32_t index = token & 0xFFFFu;
  uint16_t generation = static_cast<uint16_t>(token >> 16);
  if (index == 0 || index > Slots().size()) return nullptr;
  Slot& slot = Slots()[index - 1];
  if (!slot.Record || slot.Generation != generation) return nullptr;
  return &slot;
}

}  // namespace

uint32_t VYRReserveUDPPort(int firstPort, int lastPort, bool evenOnly, bool reuseAddress) {
  // The port search runs before the lock is taken, so other table calls do not wait for it.
  std::unique_ptr<UDPPortRecord> record = FindFreeUDPPort(firstPort, lastPort, evenOnly, reuseAddress);
  if (!record) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  auto& slots = Slots();
  // The first emptied slot is reused with its current generation; the table grows only when every
  // slot is taken.
  size_t index = 0;
  while (index < slots.size() && slots[index].Record) ++index;
  if (index == slots.size()) {
    if (slots.size() >= kMaxReservations) return 0;
    slots.emplace_back();
  }
  slots[index].Record = std::move(record);
  return (static_cast<uint32_t>(slots[index].Generation) << 16) | static_cast<uint32_t>(index + 1);
}

std::unique_ptr<UDPPortRecord> VYRTakeUDPPortReservation(uint32_t token) {
  std::lock_guard<std::mutex> lock(g_lock);
  Slot* slot = Find(token);
  if (!slot) return nullptr;
  std::unique_ptr<UDPPortRecord> record = std::move(slot->Record);
  // Generation 0 is skipped so that a token is never 0.
  slot->Generation = static_cast<uint16_t>(slot->Generation + 1 == 0 ? 1 : slot->Generation + 1);
  return record;
}

int32_t VYRUDPPortReservationPort(uint32_t token) {
  std::lock_guard<std::mutex> lock(g_lock);
  Slot* slot = Find(token);
  return slot ? slot->Record->Port : 0;
}

int VYRUDPPortReservationCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  int n = 0;
  // Emptied slots stay in the table, so its size is not the number of live reservations.
  for (const auto& s : Slots()) n += s.Record ? 1 : 0;
  return n;
}

VYRGetValidUDPPortResult VYRGetValidUDPPort(int firstPort, int lastPort, bool evenOnly, bool reuseAddress) {
  VYRGetValidUDPPortResult r;
  // On token 0 the result keeps its defaults, status 104 and no token.
  uint32_t token = VYRReserveUDPPort(firstPort, lastPort, evenOnly, reuseAddress);
  if (token) {
    r.Status = 0;
    r.Token = token;
  }
  return r;
}

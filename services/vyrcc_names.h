// The member names of the "VYRCC" script object with their DISPIDs and the method group that
// answers each (1..9 in chain order; 0 for the object's own members).
#pragma once

#include <cstddef>

#include "platform/dispatch.h"

namespace vyr::services {

struct VYRCCMemberName {
  int group;
  DISPID dispid;
  const char16_t* name;
};

extern const VYRCCMemberName kVYRCCGroupMembers[];
extern const size_t kVYRCCGroupMemberCount;
extern const VYRCCMemberName kVYRCCOwnMembers[];
extern const size_t kVYRCCOwnMemberCount;

}  // namespace vyr::services

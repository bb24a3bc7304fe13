// Puts the SIP stack's container services in place: SIP timers on the container's main
// window, script events delivered to the account's container with each transaction as its
// "VYRSIP" object, and the container's shut-down state. Called once at start-up, before any
// account exists; calling it again puts the same services back.
#pragma once

#include "sip/container/container_events.h"
#include "sip/container/container_timers.h"

void SIPInstallContainerServices();

// The installed sink and timer service (null before SIPInstallContainerServices).
SIPContainerEventSink* SIPInstalledEventSink();
SIPContainerTimerService* SIPInstalledTimerService();

// The one connection loop that serves every listener a page opens ("VYRHTTPServer" objects and
// the TCP listeners of the "VYRCC" object) and the connections a page makes: one loop thread
// and a few workers for the calls into pages, however many clients come. It is made on first
// use and lives as long as the process.
#pragma once

#include "services/sockets/connection_loop.h"

// Workers that carry requests and received data to the pages' threads.
constexpr int kScriptServerWorkers = 4;

ConnectionLoop& VYRScriptServerLoop();

// See script_server_loop.h.
#include "services/net/script_server_loop.h"

ConnectionLoop& VYRScriptServerLoop() {
  // Never destroyed: its workers may be waiting on pages while the process ends.
  static ConnectionLoop* loop = new ConnectionLoop("script servers", kScriptServerWorkers);
  return *loop;
}

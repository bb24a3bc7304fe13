// Cursors are icon objects with a hot spot (made with CreateIconIndirect and fIcon FALSE, or
// copied as IMAGE_CURSOR); destroying one frees the object behind the handle.
#include "platform/gdi/gdi_internal.h"

using namespace gdi::internal;

BOOL DestroyCursor(HCURSOR cursor) {
  if (!LookupAs<IconObj>(cursor, Kind::Icon)) return FALSE;
  // Stock cursors are shared by every window and are never freed.
  return Remove(cursor) ? TRUE : FALSE;
}

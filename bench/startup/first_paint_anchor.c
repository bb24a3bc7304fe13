/* The yardstick of the start-up benchmark: the least a program linking the libraries of the
 * container's pages does to show a page. It links the same libraries (storage, script, markup,
 * HTTP, drawing and text, images, the display, devices, audio processing, compression), opens
 * each the way a start does, parses a small page, runs its script and lays its text out with the
 * system's fonts.
 *
 *   first_paint_anchor --headless   lays the page out and exits (0 when the text has a height)
 *   first_paint_anchor              shows the page at 0,0 (200x100, background #2060a0) on
 *                                   $DISPLAY and waits until the display goes away
 */
#include <cairo-xcb.h>
#include <cairo.h>
#include <curl/curl.h>
#include <duktape.h>
#include <fontconfig/fontconfig.h>
#include <libudev.h>
#include <libxml/HTMLparser.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
#include <zlib.h>

static const char kPage[] =
    "<html><body style=\"margin:0;background:#2060a0\"><p id=\"p\">Hello</p>"
    "<script>var h = 16 * 1.2;</script></body></html>";

enum { kWidth = 200, kHeight = 100 };

/* What every start does before the page: storage, HTTP, devices, fonts. */
static int OpenLibraries(void) {
  sqlite3* db = NULL;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 0;
  sqlite3_close(db);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 0;
  struct udev* devices = udev_new();
  if (devices != NULL) udev_unref(devices);
  if (zlibVersion() == NULL || png_access_version_number() == 0) return 0;
  return FcInit();
}

/* Parses the page and runs its script: the script's value is the text's line height. */
static double RunPage(void) {
  htmlDocPtr doc = htmlReadMemory(kPage, (int)strlen(kPage), "page.html", "UTF-8", HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (doc == NULL) return 0;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlChar* text = root != NULL ? xmlNodeGetContent(root) : NULL;
  double height = 0;
  duk_context* ctx = duk_create_heap_default();
  if (ctx != NULL && text != NULL) {
    /* The script is the content's tail: "var h = ...;" */
    const char* script = strstr((const char*)text, "var h");
    if (script != NULL && duk_peval_string(ctx, script) == 0 && duk_peval_string(ctx, "h") == 0)
      height = duk_get_number(ctx, -1);
  }
  if (ctx != NULL) duk_destroy_heap(ctx);
  xmlFree(text);
  xmlFreeDoc(doc);
  return height;
}

/* Paints the page: background, then "Hello" in the default sans font; the text's height. */
static int Paint(cairo_surface_t* surface) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x60 / 255.0, 0xa0 / 255.0);
  cairo_paint(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 12");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Hello", -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 8, 8);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return height;
}

static xcb_visualtype_t* RootVisual(xcb_screen_t* screen) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) return v.data;
  return NULL;
}

static int ShowOnDisplay(void) {
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  xcb_flush(c);
  cairo_surface_t* surface = cairo_xcb_surface_create(c, window, RootVisual(screen), kWidth, kHeight);
  xcb_generic_event_t* event;
  while ((event = xcb_wait_for_event(c)) != NULL) {
    if ((event->response_type & 0x7f) == XCB_EXPOSE) {
      Paint(surface);
      xcb_flush(c);
    }
    free(event);
  }
  cairo_surface_destroy(surface);
  xcb_disconnect(c);
  return 0;
}

int main(int argc, char** argv) {
  const int headless = argc > 1 && strcmp(argv[1], "--headless") == 0;
  if (!OpenLibraries()) return 3;
  if (RunPage() <= 0) return 4;
  if (!headless) return ShowOnDisplay();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  const int height = Paint(surface);
  cairo_surface_destroy(surface);
  return height > 0 ? 0 : 5;
}

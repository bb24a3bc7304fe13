// The layout engine's view of this system: fonts and text through pango, drawing through cairo,
// images decoded by cairo's PNG reader from bytes the page's fetcher supplies, and the view
// size as the media the page's style sheets test. One container serves one page on one thread;
// the pages of a thread share its font map.
#pragma once

#include <cairo.h>
#include <litehtml/litehtml.h>
#include <pango/pangocairo.h>

#include <map>
#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"

namespace platform::html::layout {

class PageContainer : public litehtml::document_container {
 public:
  PageContainer();
  ~PageContainer();
  PageContainer(const PageContainer&) = delete;
  PageContainer& operator=(const PageContainer&) = delete;

  void SetFetcher(ImageFetcher fetcher) { fetcher_ = std::move(fetcher); }
  void SetView(int width, int height) { viewWidth_ = width; viewHeight_ = height; }
  void SetBaseUrl(const std::string& url) { baseUrl_ = url; }
  // Areas (drawing coordinates) whose text is not drawn: a text run inside one is skipped.
  void SetHiddenText(std::vector<litehtml::position> areas) { hiddenText_ = std::move(areas); }
  // Resolves a page address against a base ("a/b.png" beside the base's folder, "/x" at the
  // base's root, anything with a scheme as it stands).
  static std::string ResolveUrl(const std::string& url, const std::string& base);

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override;
  const litehtml::tchar_t* get_default_font_name() const override;
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                    const litehtml::position& draw_pos, bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t* base_url) override;
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius,
                bool valid_x, bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(
      const litehtml::tchar_t* tag, const litehtml::string_map& attributes,
      const std::shared_ptr<litehtml::document>& doc) override;
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

 private:
  struct Font;
  cairo_surface_t* Image(const std::string& src, const std::string& base);
  void ApplyClips(cairo_t* cr) const;
  PangoLayout* MakeLayout(const Font& font, const char* text) const;

  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  ImageFetcher fetcher_;
  std::string baseUrl_;
  std::vector<litehtml::position> hiddenText_;
  int viewWidth_ = 0;
  int viewHeight_ = 0;
  std::map<std::string, cairo_surface_t*> images_;  // by absolute address; null when unreadable
  std::vector<litehtml::position> clips_;
};

}  // namespace platform::html::layout

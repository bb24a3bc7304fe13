// Fonts a page brings with @font-face: the rules read from its style sheets, and the faces
// loaded into a font configuration of the page's own, so that a family one page declares is
// never seen by another. Nothing here runs unless a page declares a face: a page without one
// shapes its text in its thread's shared font map. A font's bytes are never trusted: they are
// read by the font library before anything else sees them, and a file it cannot read is
// refused with a notice, never used.
#pragma once

#include <pango/pangocairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/layout/page_layout.h"

namespace platform::html::layout {

// One place a face may be had from: an address (url()) with the format it names, or an
// installed face by its full or PostScript name (local()).
struct FontSource {
  bool local = false;
  std::string address;  // as the sheet writes it: the url's text, or the local name
  std::string format;   // lower case; empty when none is named
};

struct FontFaceRule {
  std::string family;  // as the page names it
  std::vector<FontSource> sources;
  int weight = 400;
  bool italic = false;  // italic or oblique
  // The conditions of the @media blocks the rule sits in, outermost first; it applies only
  // while each of them does.
  std::vector<std::string> media;
};

// The @font-face rules of a style sheet's text, those inside @media blocks too. Rules without a
// family or a source are left out.
std::vector<FontFaceRule> ReadFontFaces(std::string_view css);

// Whether a sheet's text may hold a font face at all: pages without one pay for this only.
bool MayHoldFontFaces(std::string_view css);

// A source's format the font library reads (TrueType, OpenType, collections, WOFF, WOFF2);
// an empty format is tried by its bytes.
bool ReadableFontFormat(const std::string& format);

// A font's bytes as a plain TrueType/OpenType file: as they are when they are one, unpacked
// when they are WOFF or WOFF2 (as far as the font library reads them). False, with `why`, when
// the font library cannot read them.
bool PlainFontFile(const std::string& bytes, std::string* plain, std::string* why);

// Where the notices of refused fonts go (a font too large, one that cannot be read): the
// container's log; start-up installs it.
void SetFontNotice(std::function<void(const std::string& line)> notice);
void FontNotice(const std::string& line);

// A page can hold at most this much of fonts, each one at most kMostFontBytes.
constexpr size_t kMostFontBytes = size_t{16} << 20;
constexpr size_t kMostPageFontBytes = size_t{64} << 20;

// The faces a page declared, loaded into a font map of the page's own as text first names
// their family. A face is fetched once for the life of the page, also across its layouts.
class PageFonts {
 public:
  explicit PageFonts(ImageFetcher fetcher);
  ~PageFonts();
  PageFonts(const PageFonts&) = delete;
  PageFonts& operator=(const PageFonts&) = delete;

  // A new text of the page is being read: the faces it declares are declared afresh.
  void BeginDocument();
  // A face the page declares, in a sheet at `base` (sources are resolved against it).
  void Declare(const FontFaceRule& rule, const std::string& base);
  bool Declared() const { return !families_.empty(); }
  // The private family the page's family `name` is loaded under (its faces loaded first), or
  // empty when the page declares no such family or none of its faces could be had.
  std::string OwnFamily(const std::string& name);
  // The text context of the page's font map: the system's fonts and the page's own. Null until
  // a family of the page was loaded.
  PangoContext* Context() const { return context_; }

 private:
  struct Declaration {
    FontFaceRule rule;
    std::string base;
  };
  // Loads the declaration's face under `family`; false when none of its sources served.
  bool Load(const Declaration& declaration, const std::string& family);
  // Adds the font file at `path` to the page's fonts as a face of `family` with the
  // declaration's weight and style.
  bool AddFile(const std::string& path, const Declaration& declaration, const std::string& family);
  // Writes `plain` as a file of the page's own; empty when it cannot be written.
  std::string WriteFontFile(const std::string& plain);
  // The file of the installed face named `name` (full or PostScript name); empty for none.
  std::string InstalledFace(const std::string& name) const;
  bool MakeFontMap();

  ImageFetcher fetcher_;
  // Families the text being read declares, by their lower-case name, with their faces.
  std::map<std::string, std::vector<Declaration>> families_;
  // What each family of that text was resolved to (empty: none of its faces could be had).
  std::map<std::string, std::string> documentFamilies_;
  // Families loaded in the page's life, by their name and faces: a layout of the same text
  // again loads nothing.
  std::map<std::string, std::string> ownFamilies_;
  std::vector<std::string> files_;  // written by this page, removed with it
  size_t bytes_ = 0;
  struct Config;
  std::unique_ptr<Config> config_;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
};

}  // namespace platform::html::layout

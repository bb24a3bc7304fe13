// Font names that Windows pages and skins ask for, mapped to the families installed here.
// Page layout and skin painting both ask this table, so a face looks the same in both.
#pragma once

#include <string>
#include <string_view>

namespace gdi {

// The installed family to use for `face` (a CSS or LOGFONT face name, case ignored). A name
// not in the table is returned as it is, so fontconfig may still find an installed font of
// that name; an empty name gives the default user-interface family.
std::string SubstituteFontFamily(std::string_view face);

// The family used where no face is named ("Segoe UI" on the reported OS version).
std::string_view DefaultUIFontFace();

}  // namespace gdi

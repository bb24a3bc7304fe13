// The texts a user reads (box buttons and captions, the error box), in the user's language.
// The container's own texts are Portuguese and are the keys of the gettext catalogues
// (po/*.po, compiled by msgfmt into share/locale/<language>/LC_MESSAGES/vyrcc.mo); the language
// comes from LANGUAGE, LC_ALL, LC_MESSAGES and LANG as gettext reads them, Portuguese needs no
// catalogue, and any language without one gets the English catalogue. Log lines are never
// translated.
#pragma once

#include <map>
#include <string>
#include <string_view>

// The text in the user's language: `text` is one of the container's own texts in its ANSI
// code page; the answer is in the same code page, and `text` itself when the catalogue has no
// translation for it or one whose printf conversions differ from the text's.
std::string VYRCCTranslate(std::string_view text);

// The language whose catalogue VYRCCTranslate uses ("en", or "pt" for the container's own
// texts), chosen once per process.
std::string VYRCCTextLanguage();

// Reads a compiled catalogue (the GNU .mo format, either byte order) into msgid -> msgstr,
// both UTF-8; the header entry and untranslated entries are left out. False, with nothing
// kept, when the bytes are not a whole catalogue.
bool VYRReadTextCatalogue(std::string_view bytes, std::map<std::string, std::string>* entries);

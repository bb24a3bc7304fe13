// What the document mode that pages are written for does not know of style: the flexible box
// properties and display values. A page that sets one reads back what it had, and a feature
// test that looks for the property finds none, so pages take their fallback layout.
#include <string>

#include "platform/html/document/dom_members.h"
#include "platform/text.h"

namespace platform::html {

bool StylePropertyKnown(const std::u16string& scriptName) {
  static const char16_t* const kUnknown[] = {
      u"flex",       u"flexBasis",    u"flexDirection", u"flexFlow",  u"flexGrow",  u"flexShrink", u"flexWrap",
      u"alignItems", u"alignContent", u"alignSelf",     u"justifyContent", u"order", u"msFlex",   u"msFlexAlign",
      u"msFlexDirection", u"msFlexPack", u"msFlexWrap", u"msFlexOrder", u"webkitFlex", u"MozFlex"};
  for (const char16_t* name : kUnknown) {
    if (platform::EqualsNoCase(scriptName, name)) return false;
  }
  return true;
}

bool StyleValueKnown(const std::string& cssName, const std::string& value) {
  if (cssName != "display") return true;
  std::string v = platform::ToLowerAscii(value);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  size_t start = v.find_first_not_of(" \t");
  v = start == std::string::npos ? std::string() : v.substr(start);
  return v.find("flex") == std::string::npos && v.find("grid") == std::string::npos;
}

}  // namespace platform::html

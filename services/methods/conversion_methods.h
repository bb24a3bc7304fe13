// The "VYRCC" methods that convert texts between encodings and to and from Base64, digest texts and files with MD5,
// encipher and decipher texts with Blowfish, and read or write bit fields of integers.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_MD5 = 1057;
constexpr DISPID VYRCC_ANSITOUTF8 = 1075;
constexpr DISPID VYRCC_UTF8TOANSI = 1076;
constexpr DISPID VYRCC_UTF8TOUTF16 = 1077;
constexpr DISPID VYRCC_SETBITS = 1083;
constexpr DISPID VYRCC_GETBITS = 1084;
constexpr DISPID VYRCC_ENCRYPTBUFFER = 4500;
constexpr DISPID VYRCC_DECRYPTBUFFER = 4501;
constexpr DISPID VYRCC_CONVERTTOBASE64 = 4502;
constexpr DISPID VYRCC_CONVERTFROMBASE64 = 4503;

// Answers the DISPIDs above; any other gives DISP_E_MEMBERNOTFOUND.
HRESULT VYRCCConversionMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     IServiceProvider* caller);

// The key that cipher flag 2 stands for (48 characters by default; a deployment may set its own).
void VYRSetContainerCipherKey(const std::string& key);
std::string VYRContainerCipherKey();

// The cipher steps on their own: [0, Base64 text] or [2] as status and text.
bool VYREncipherText(const std::string& text, const std::string& key, int flags, std::string* base64);
bool VYRDecipherText(const std::string& base64, const std::string& key, int flags, std::string* text);

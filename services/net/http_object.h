// "VYRHTTP": HTTP and HTTPS requests from script. One object holds one request that is sent
// again for every `Send` (transactional mode), or one request whose body is written in pieces
// (streamed mode). A worker thread per opened object sends and reads; the script thread only
// queues data, waits on events and collects what arrived. Progress reaches script as ready
// states and through three handler properties.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

// Methods.
constexpr DISPID VYRHTTP_OPEN = 1;
constexpr DISPID VYRHTTP_ADDHEADER = 2;
constexpr DISPID VYRHTTP_SETHEADER = 3;
constexpr DISPID VYRHTTP_DELETEHEADER = 4;
constexpr DISPID VYRHTTP_GETHEADER = 5;
constexpr DISPID VYRHTTP_GETALLHEADERS = 6;
constexpr DISPID VYRHTTP_SEND = 8;
constexpr DISPID VYRHTTP_RECEIVE = 9;
constexpr DISPID VYRHTTP_RESETCACHE = 11;
constexpr DISPID VYRHTTP_GETINFO = 12;
constexpr DISPID VYRHTTP_ABORT = 13;
constexpr DISPID VYRHTTP_CLOSE = 14;
constexpr DISPID VYRHTTP_LOCKCACHE = 15;
constexpr DISPID VYRHTTP_UNLOCKCACHE = 16;
constexpr DISPID VYRHTTP_SETOUTPUTSTREAM = 17;
// Properties.
constexpr DISPID VYRHTTP_VERSION = 1000;
constexpr DISPID VYRHTTP_ACCEPTTYPES = 1001;
constexpr DISPID VYRHTTP_REFERER = 1002;
constexpr DISPID VYRHTTP_USER = 1003;
constexpr DISPID VYRHTTP_USERPASSWORD = 1004;
constexpr DISPID VYRHTTP_USERAGENT = 1005;
constexpr DISPID VYRHTTP_KEEPALIVE = 1006;
constexpr DISPID VYRHTTP_CONNECTTIMEOUT = 1007;
constexpr DISPID VYRHTTP_CERTIFICATE = 1008;
constexpr DISPID VYRHTTP_OUTPUTFILE = 1010;
constexpr DISPID VYRHTTP_IGNOREOFFLINE = 1013;
constexpr DISPID VYRHTTP_PROXYUSER = 1016;
constexpr DISPID VYRHTTP_PROXYUSERPASSWORD = 1017;
constexpr DISPID VYRHTTP_RECEIVETIMEOUT = 1018;
constexpr DISPID VYRHTTP_SENDTIMEOUT = 1019;
constexpr DISPID VYRHTTP_CERTIFICATEPASSWORD = 1024;
constexpr DISPID VYRHTTP_ONDATAAVAILABLE = 1025;
constexpr DISPID VYRHTTP_RECEIVEBUFFERSIZE = 1026;
constexpr DISPID VYRHTTP_STATUSCODE = 1027;
constexpr DISPID VYRHTTP_STATUSTEXT = 1028;
constexpr DISPID VYRHTTP_DATARATE = 1029;
constexpr DISPID VYRHTTP_ONDATASENT = 1030;
constexpr DISPID VYRHTTP_ONHEADERSTATUSCHANGE = 1031;

// Request flags the worker honours.
constexpr uint32_t VYRHTTP_OPEN_IGNORE_CERT_CN_INVALID = 0x1000;
constexpr uint32_t VYRHTTP_OPEN_IGNORE_CERT_DATE_INVALID = 0x2000;
constexpr uint32_t VYRHTTP_OPEN_NO_COOKIES = 0x80000;
constexpr uint32_t VYRHTTP_OPEN_NO_AUTO_REDIRECT = 0x200000;
constexpr uint32_t VYRHTTP_OPEN_KEEP_CONNECTION = 0x400000;
constexpr uint32_t VYRHTTP_OPEN_DONT_ADD_TO_CACHE = 0x4000000;

// Error codes of the request steps, in the numbering script already knows.
constexpr uint32_t kHttpErrorTimeout = 12002;
constexpr uint32_t kHttpErrorNameNotResolved = 12007;
constexpr uint32_t kHttpErrorCannotConnect = 12029;
constexpr uint32_t kHttpErrorConnectionAborted = 12030;
constexpr uint32_t kHttpErrorSecureFailure = 12175;
constexpr uint32_t kHttpErrorInvalidCA = 12045;
constexpr uint32_t kHttpErrorCertCommonName = 12038;
constexpr uint32_t kHttpErrorCertDate = 12037;
constexpr uint32_t kHttpErrorRedirectLoop = 12156;
constexpr uint32_t kHttpErrorInvalidUrl = 12005;
constexpr uint32_t kHttpErrorHandlesClosed = 232;

HRESULT VYRHTTPGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRHTTPInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The container-wide proxy credentials the workers apply and retry with on 401 and 407.
void VYRSetHTTPProxyCredentials(const std::string& user, const std::string& password);

// Expires every cookie the process-wide cookie store holds for the URL's host: 1 when it ran,
// 0 when there was none or the URL cannot be split.
int ExpireCookie(const char* url);

void VYRHTTPRegisterScriptClass();

// What a browser asks of the window that hosts it: the document-host UI handler (host flags,
// host style sheet and namespaces, context menus, keys, option keys, window.external), the
// host's command target (printing, find, script errors) and its service provider. The browser
// asks these before it acts by itself; nothing here shows any UI.
#pragma once

#include "platform/dispatch.h"
#include "platform/html/document/protocol.h"  // INET_E_DEFAULT_ACTION
#include "platform/user/user.h"

// DOCHOSTUIINFO and its flags.
struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  OLECHAR* pchHostCss;  // task memory; the browser frees it
  OLECHAR* pchHostNs;   // task memory or null
};
constexpr DWORD DOCHOSTUIFLAG_DISABLE_HELP_MENU = 0x1;
constexpr DWORD DOCHOSTUIFLAG_NO3DBORDER = 0x4;
constexpr DWORD DOCHOSTUIFLAG_SCROLL_NO = 0x8;
constexpr DWORD DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE = 0x10;
constexpr DWORD DOCHOSTUIFLAG_FLAT_SCROLLBAR = 0x80;
constexpr DWORD DOCHOSTUIFLAG_URL_ENCODING_ENABLE_UTF8 = 0x2000;
constexpr DWORD DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE = 0x4000;
constexpr DWORD DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION = 0x10000;
constexpr DWORD DOCHOSTUIFLAG_IME_ENABLE_RECONVERSION = 0x20000;
constexpr DWORD DOCHOSTUIFLAG_THEME = 0x40000;
constexpr DWORD DOCHOSTUIFLAG_LOCAL_MACHINE_ACCESS_CHECK = 0x800000;
constexpr DWORD DOCHOSTUIFLAG_ENABLE_REDIRECT_NOTIFICATION = 0x4000000;
constexpr DWORD DOCHOSTUIFLAG_USE_WINDOWLESS_SELECTCONTROL = 0x8000000;
constexpr DWORD DOCHOSTUIDBLCLK_DEFAULT = 0;

// Context menu kinds.
constexpr DWORD CONTEXT_MENU_DEFAULT = 0;
constexpr DWORD CONTEXT_MENU_IMAGE = 1;
constexpr DWORD CONTEXT_MENU_CONTROL = 2;
constexpr DWORD CONTEXT_MENU_TABLE = 3;
constexpr DWORD CONTEXT_MENU_TEXTSELECT = 4;
constexpr DWORD CONTEXT_MENU_ANCHOR = 5;

// Command ids and answers of the command target.
constexpr DWORD OLECMDID_PRINT = 6;
constexpr DWORD OLECMDID_PRINTPREVIEW = 7;
constexpr DWORD OLECMDID_PAGESETUP = 8;
constexpr DWORD OLECMDID_FIND = 32;
constexpr DWORD OLECMDID_SHOWSCRIPTERROR = 40;
constexpr DWORD OLECMDID_SHOWFIND = 42;
constexpr DWORD OLECMDID_SHOWPAGESETUP = 43;
constexpr DWORD OLECMDID_SHOWPRINT = 44;
constexpr DWORD OLECMDID_PRINT2 = 49;
constexpr DWORD OLECMDID_PRINTPREVIEW2 = 50;
constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = MakeHResult(0x80040100);
constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = MakeHResult(0x80040104);

struct OLECMD {
  ULONG cmdID;
  DWORD cmdf;
};
struct OLECMDTEXT {
  DWORD cmdtextf;
  ULONG cwActual;
  ULONG cwBuf;
  OLECHAR rgwz[1];
};

struct IOleCommandTarget : IUnknown {
  virtual HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) = 0;
  virtual HRESULT Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in, VARIANT* out) = 0;
};

// Interfaces the handler's signatures name; the browser never hands out any of them.
struct IOleInPlaceActiveObject;
struct IOleInPlaceFrame;
struct IOleInPlaceUIWindow;
struct IDropTarget;
struct IDataObject;

// The document-host UI handler, methods in their published order.
struct IDocHostUIHandler : IUnknown {
  virtual HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* commandTarget, IDispatch* object) = 0;
  virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) = 0;
  virtual HRESULT ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* target,
                         IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) = 0;
  virtual HRESULT HideUI() = 0;
  virtual HRESULT UpdateUI() = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
  virtual HRESULT TranslateAccelerator(MSG* message, const GUID* group, DWORD command) = 0;
  virtual HRESULT GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
  virtual HRESULT GetDropTarget(IDropTarget* browserTarget, IDropTarget** target) = 0;
  virtual HRESULT GetExternal(IDispatch** external) = 0;
  virtual HRESULT TranslateUrl(DWORD translate, OLECHAR* url, OLECHAR** translated) = 0;
  virtual HRESULT FilterDataObject(IDataObject* object, IDataObject** filtered) = 0;
};
struct IDocHostUIHandler2 : IDocHostUIHandler {
  virtual HRESULT GetOverrideKeyPath(LPOLESTR* key, DWORD reserved) = 0;
};

// The service objects a host hands its browser, methods in their published order.
struct IMoniker;
struct IBindCtx;
struct BINDINFO;
struct IInternetSecurityMgrSite;
struct IEnumString;
struct IAuthenticate : IUnknown {
  virtual HRESULT Authenticate(HWND* window, LPOLESTR* user, LPOLESTR* password) = 0;
};
struct INewWindowManager : IUnknown {
  virtual HRESULT EvaluateNewWindow(LPCOLESTR url, LPCOLESTR name, LPCOLESTR urlContext, LPCOLESTR features,
                                    BOOL replace, DWORD flags, DWORD userActionTime) = 0;
};
struct IDownloadManager : IUnknown {
  virtual HRESULT Download(IMoniker* moniker, IBindCtx* context, DWORD bindVerb, LONG gripIndex, BINDINFO* info,
                           LPCOLESTR headers, LPCOLESTR redirect, UINT codePage) = 0;
};
struct IProtectFocus : IUnknown {
  virtual HRESULT AllowFocusChange(BOOL* allow) = 0;
};
struct IInternetSecurityManager : IUnknown {
  virtual HRESULT SetSecuritySite(IInternetSecurityMgrSite* site) = 0;
  virtual HRESULT GetSecuritySite(IInternetSecurityMgrSite** site) = 0;
  virtual HRESULT MapUrlToZone(LPCOLESTR url, DWORD* zone, DWORD flags) = 0;
  virtual HRESULT GetSecurityId(LPCOLESTR url, BYTE* id, DWORD* idSize, DWORD_PTR reserved) = 0;
  virtual HRESULT ProcessUrlAction(LPCOLESTR url, DWORD action, BYTE* policy, DWORD policySize, BYTE* context,
                                   DWORD contextSize, DWORD flags, DWORD reserved) = 0;
  virtual HRESULT QueryCustomPolicy(LPCOLESTR url, REFGUID key, BYTE** policy, DWORD* policySize, BYTE* context,
                                    DWORD contextSize, DWORD reserved) = 0;
  virtual HRESULT SetZoneMapping(DWORD zone, LPCOLESTR pattern, DWORD flags) = 0;
  virtual HRESULT GetZoneMappings(DWORD zone, IEnumString** patterns, DWORD flags) = 0;
};

extern const IID IID_IOleCommandTarget;
extern const IID IID_IDocHostUIHandler;
extern const IID IID_IDocHostUIHandler2;
extern const IID IID_IOleClientSite;
extern const GUID CGID_DocHostCommandHandler;
// Services a browser asks its host for.
extern const IID IID_IInternetSecurityManager;
extern const IID IID_IInternetHostSecurityManager;
extern const IID IID_IAuthenticate;
extern const IID IID_IDownloadManager;
extern const IID IID_INewWindowManager;
extern const IID IID_IElementBehaviorFactory;
extern const IID IID_IProtectFocus;
// The service under which a host offers its own script object (asked for IDispatchEx).
extern const GUID SID_VYRContainerScriptObject;

// "VYRIBC": the script object that stands for a container. It holds the container's registry id,
// never a reference: every call looks the container up, and an object that outlives its container
// answers DISP_E_EXCEPTION, and so does a call that no page of a live container makes (no caller,
// or one whose container is gone). All objects of one container share one member table. Access tokens are
// ids in a table of live tokens, so a number that script makes up is never taken for one.
// Built here: identity, arguments, the start texts, document completion, the stored settings,
// the shared store, access tokens, the scope and event members, the document and browser
// properties, navigation through "LocationURL", the window's state, focus, printing, zoom,
// screenshots (BMP files of the page as drawn), "RegisterObject", and the stored audio switches.
// "OpenAudioDevice" gives the container a voice engine of its own through the audio-device hooks
// that the media library installs; the volumes read and write it in percent (-1 and ignored
// writes without one). The engine goes with the container. "StateSet" and "DrovaClass" reach
// the skin of the container's window through the skin hooks the window layer installs (empty
// answers without them or without a skin). "FreezeUI" keeps the calling page's window showing
// its present picture while the page changes behind it, until "UnfreezeUI". "DownloadFileAsync"
// hands the address to the host's download thread, whose events reach the page.
// "ThreadObject" gives, for the protected containers that script threads run, the thread object
// that the thread library names for the container (null until one does).
#pragma once

#include <cstdint>
#include <string>

#include "script/dispatch_ex.h"
#include "script/script_container.h"

// The container whose page makes a call: the caller (the page's host site, the last argument of
// InvokeEx) is asked for its container's script object, and that object's window finds the
// container. Null for no caller, a caller without that object, or a container that is gone.
VYRContainerRef VYRContainerFromCaller(IServiceProvider* caller);

constexpr DISPID VYRIBC_ID = 1;
constexpr DISPID VYRIBC_MSHTMLCOMMAND = 2;
constexpr DISPID VYRIBC_CREATEACCESSTOKEN = 3;
constexpr DISPID VYRIBC_SETACCESSTOKEN = 4;
constexpr DISPID VYRIBC_DOWNLOADFILEASYNC = 5;
constexpr DISPID VYRIBC_REGISTEROBJECT = 6;
constexpr DISPID VYRIBC_NAME = 100;
constexpr DISPID VYRIBC_ISBROWSER = 101;
constexpr DISPID VYRIBC_ISDROPTARGET = 102;
constexpr DISPID VYRIBC_ARGUMENTS = 103;
constexpr DISPID VYRIBC_STARTARGUMENTS = 104;
constexpr DISPID VYRIBC_CLOSEARGUMENTS = 105;
constexpr DISPID VYRIBC_LOADERCSS = 106;
constexpr DISPID VYRIBC_STARTLOCATIONURL = 107;
constexpr DISPID VYRIBC_URL = 108;
constexpr DISPID VYRIBC_NAMEPROP = 109;
constexpr DISPID VYRIBC_PROTOCOL = 110;
constexpr DISPID VYRIBC_SECURITY = 111;
constexpr DISPID VYRIBC_DOMAIN = 112;
constexpr DISPID VYRIBC_MIMETYPE = 113;
constexpr DISPID VYRIBC_ISTOPLEVEL = 114;
constexpr DISPID VYRIBC_LOCATIONURL = 115;
constexpr DISPID VYRIBC_LOCATIONNAME = 116;
constexpr DISPID VYRIBC_ISBUSY = 117;
constexpr DISPID VYRIBC_ISMODAL = 118;
constexpr DISPID VYRIBC_ACCEPTMOUSEINPUT = 119;
constexpr DISPID VYRIBC_ISCHILD = 120;
constexpr DISPID VYRIBC_ISDOCUMENTCOMPLETE = 125;
constexpr DISPID VYRIBC_THREADOBJECT = 133;
constexpr DISPID VYRIBC_STATESET = 134;
constexpr DISPID VYRIBC_SETDEFAULTSTATESET = 135;
constexpr DISPID VYRIBC_SETMAXIMIZEDSTATESET = 136;
constexpr DISPID VYRIBC_ZOOM = 201;
constexpr DISPID VYRIBC_TAKESCREENSHOT = 202;
constexpr DISPID VYRIBC_FREEZEUI = 203;
constexpr DISPID VYRIBC_UNFREEZEUI = 204;
constexpr DISPID VYRIBC_PRINT = 205;
constexpr DISPID VYRIBC_SHOWPRINTPREVIEW = 206;
constexpr DISPID VYRIBC_SHOWPAGESETUP = 207;
constexpr DISPID VYRIBC_SETFOCUS = 208;
constexpr DISPID VYRIBC_DROVACLASS = 209;
constexpr DISPID VYRIBC_ONMOUSEMOVEEVENT = 300;
constexpr DISPID VYRIBC_OPENAUDIODEVICE = 301;
constexpr DISPID VYRIBC_MUTEMICROPHONE = 302;
constexpr DISPID VYRIBC_MUTESPEAKER = 303;
constexpr DISPID VYRIBC_MICROPHONEVOLUME = 304;
constexpr DISPID VYRIBC_SPEAKERVOLUME = 305;
constexpr DISPID VYRIBC_MAXMEMORYUSAGE = 306;
constexpr DISPID VYRIBC_POPUPBLOCKER = 307;
constexpr DISPID VYRIBC_VYRGLOBAL = 308;

HRESULT VYRIBCInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The live container of a "VYRIBC" object value, or null.
VYRContainerRef VYRIBCContainerFromVariant(const VARIANT& value);

// True when `token` is a live access token.
bool IsIBCAccessToken(uint32_t token);

// The maker of "VYRGlobal" stores, installed by the library that owns them.
using VYRGlobalMaker = CVYRDispatchEx* (*)(const char16_t* name, HWND owner);
void VYRIBCSetGlobalMaker(VYRGlobalMaker maker);

// A container's own voice engine, made by the media library. `open` makes a new engine with a
// channel and selects the devices (-1 is the system default); it gives the engine (null when
// none could be made) and sets `opened` when the channel and both devices were taken. Volumes
// are on the engine's 0..255 scale (the speaker's may go above, as software gain); reads give -1
// when the engine cannot tell.
struct VYRIBCAudioDeviceHooks {
  void* (*open)(int recordingDevice, int playoutDevice, bool* opened) = nullptr;
  void (*close)(void* engine) = nullptr;
  int (*microphoneVolume)(void* engine) = nullptr;
  int (*setMicrophoneVolume)(void* engine, uint32_t volume) = nullptr;
  int (*speakerVolume)(void* engine) = nullptr;
  int (*setSpeakerVolume)(void* engine, uint32_t volume) = nullptr;
};
void VYRIBCSetAudioDeviceHooks(const VYRIBCAudioDeviceHooks& hooks);

// The window layer's record of a container window's top-level window, installed at start-up:
// modal while that window shows the wait cursor; taking mouse input unless it shows the wait
// cursor or its input is disabled. Without them a container is never modal and takes input
// while its top-level window is enabled.
struct VYRIBCWindowInputHooks {
  bool (*isModal)(HWND window) = nullptr;
  bool (*acceptsInput)(HWND window) = nullptr;
};
void VYRIBCSetWindowInputHooks(const VYRIBCWindowInputHooks& hooks);
bool VYRIBCWindowInputHooksInstalled();

// The skin of a container's window, kept by the window layer, which installs these at start-up.
// `stateSet` gives the name of the skin's own state set ("" for none) and false when the window
// has no skin; `setStateSet` selects a state set by name and repaints (true when it changed);
// `drovaClass` makes a new "VYRDrova" object (one reference, the caller's) over the class of the
// window's skin, null without one. They may be called from any thread.
struct VYRIBCSkinHooks {
  bool (*stateSet)(HWND window, std::string* name) = nullptr;
  bool (*setStateSet)(HWND window, const std::string& name) = nullptr;
  CVYRDispatchEx* (*drovaClass)(HWND window) = nullptr;
};
void VYRIBCSetSkinHooks(const VYRIBCSkinHooks& hooks);

// The frozen picture of a page window: "FreezeUI" keeps what the window shows now and paints
// only that until "UnfreezeUI"; the window property "PAINTING::FROZEN" is set meanwhile. Both
// run on the window's own thread. True when the window was frozen (again) or thawed.
bool VYRFreezeWindowPainting(HWND window);
bool VYRUnfreezeWindowPainting(HWND window);
constexpr const char* kFrozenPaintingProperty = "PAINTING::FROZEN";

// Builds an instance of a prototype (its interface-table cookie) on the thread of the container
// window that owns it, for a caller on another thread, which waits while pumping its messages:
// DISPATCH_CONSTRUCT with the arguments on the prototype. The construction's answer; `instance`
// gets the new object (null when the prototype made none). DISP_E_EXCEPTION when it could not
// run there (no such window or container, or shut-down).
HRESULT VYRConstructOnOwnerThread(HWND owner, DWORD prototype, const DISPPARAMS* params, IDispatch** instance);

// Creation flag of the containers that run script threads.
constexpr DWORD VYRIBC_WB_PROTECTED = 0x40000000;
// The script thread object that runs a container (a new reference, or null), installed by the
// library of script threads.
using VYRThreadObjectLookup = IDispatch* (*)(uint32_t containerId);
void VYRIBCSetThreadObjectLookup(VYRThreadObjectLookup lookup);

// Installs the factory behind the runtime's VYRCreateIBCObject (one new object per call, null
// without a live container), the token check of calls between containers, and the runtime's
// navigation of the document host's containers (VYRContainerNavigate, direct or posted).
void VYRIBCInstall();

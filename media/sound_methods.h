// The sound group of the "VYRCC" object: play, record, pause, seek and stop sounds, read and
// change sound files, ring tones, and the wave devices with the container's default ones.
// Sound objects reach script as "VYRHandle" objects (9 playback, 17 mixer, 22 recording,
// 23 recorded sound, 25 ring tone); members answer the status codes of the sound players.
#pragma once

#include "script/dispatch_ex.h"

namespace media {

constexpr DISPID VYRCC_BEEP = 1030;
constexpr DISPID VYRCC_OPENMIXER = 21000;
constexpr DISPID VYRCC_CLOSEMIXER = 21002;
constexpr DISPID VYRCC_MIXERPERFORMACTION = 21003;
constexpr DISPID VYRCC_PLAYSOUND = 21137;
constexpr DISPID VYRCC_PAUSESOUND = 21138;
constexpr DISPID VYRCC_RESUMESOUND = 21139;
constexpr DISPID VYRCC_STOPSOUND = 21140;
constexpr DISPID VYRCC_GETSOUNDINFO = 21141;
constexpr DISPID VYRCC_SETSOUNDPOSITION = 21142;
constexpr DISPID VYRCC_SETSOUNDPASSWORD = 21143;
constexpr DISPID VYRCC_QUERYAUDIODEVICES = 21150;
constexpr DISPID VYRCC_SETDEFAULTAUDIODEVICE = 21151;
constexpr DISPID VYRCC_QUERYPREFERREDAUDIODEVICES = 21154;
constexpr DISPID VYRCC_RECORDSOUND = 21200;
constexpr DISPID VYRCC_SAVERAWSOUND = 21201;
constexpr DISPID VYRCC_SETSOUNDINFO = 21202;
constexpr DISPID VYRCC_PLAYRTTTL = 21300;
constexpr DISPID VYRCC_PAUSERTTTL = 21301;
constexpr DISPID VYRCC_RESUMERTTTL = 21302;
constexpr DISPID VYRCC_STOPRTTTL = 21303;

// The method group (other DISPIDs answer DISP_E_MEMBERNOTFOUND so the chain goes on).
HRESULT VYRCCSoundMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
// Installs the release actions of the sound handles and the page events of ended sounds.
void VYRSoundInstall();

}  // namespace media

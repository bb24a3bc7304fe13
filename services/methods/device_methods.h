// The "VYRCC" device and volume methods. There are no drive letters on this system: a drive
// letter stands for the folder the platform maps it to, and "the drive's device" is the block
// device mounted under that folder. Device paths are the kernel's ("/dev/sdb"), device ids are
// the device tree's paths, and a USB device's hub is the tree path of its parent hub. A drive
// is formatted by the disk daemon once the user agreed in the container's message box.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_GETVOLUMEID = 1015;
constexpr DISPID VYRCC_GETVOLUMETYPE = 1016;
constexpr DISPID VYRCC_GETUSBVOLUMEINFO = 1028;
constexpr DISPID VYRCC_FORMATDRIVE = 1029;
constexpr DISPID VYRCC_COMPAREDEVICEINTERFACE = 21153;
constexpr DISPID VYRCC_QUERYHIDEVICES = 22000;
constexpr DISPID VYRCC_QUERYCOMPORTDEVICES = 22011;

// A device interface path without its interface-class part, for comparing two paths.
std::string NormalizeDeviceInterfacePath(const std::string& path);

// VYRCCGetVolumeID (prefix, root) -> [0, "prefix.TT.filesystem.SERIAL"] or [2].
// VYRGetVolumeType (letter) -> [0, drive type]. VYRGetUSBVolumeInfo (letter, any) -> [0, USB
// version, vendor, product, release, manufacturer, product text, serial, device id, "hub\port"]
// or [2]. VYRFormatDrive (letter) -> [0] when formatted; [2, code] with 0xFFFFFFFF (failed),
// 0xFFFFFFFE (cancelled) or 0xFFFFFFFD (no disk daemon, no device, or the system's root);
// [2] for anything but a letter.
// VYRCompareDeviceInterface (path, path) -> 0 when they name one device, else 2.
// VYRQuery...Devices (any) -> [0, one entry text per device] or [104] when there is none.
HRESULT VYRCCDeviceMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

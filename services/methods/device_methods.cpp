// The "VYRCC" device and volume methods (see device_methods.h) over the platform's device tree.
#include "services/methods/device_methods.h"

#include <cstdio>

#include "core/runtime/variants.h"
#include "core/runtime/logging.h"
#include "platform/dbus/udisks.h"
#include "platform/devices/devices.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "platform/user/user.h"
#include "script/arguments.h"
#include "script/core_classes.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;

namespace {

namespace dev = platform::devices;

// Script calls are answered from the platform's device tree, its volume functions and the disk
// daemon. The device queries share one path: the method number picks a table row, the row's class
// selects the devices, and each device becomes one line of comma-separated text. The volume
// methods turn a drive letter or root into a volume or block device and report on it, and
// formatting also asks the user before anything is erased. Apart from the path comparison, which
// answers a plain number, results are arrays that begin with a status. Nothing is kept between
// calls.
struct Query {
  dev::DeviceClass deviceClass;
  const char* classGuid;
  bool lookOnUsb;  // HID, disk and volume entries name the USB hub and port
};
// The row order is part of the contract: the dispatcher uses the method number minus
// VYRCC_QUERYHIDEVICES as the index. Number 22006 picks row 6, the volumes. The twelve rows cover
// 22000 to 22011, so a new row has to go together with a new number at the same place.
constexpr Query kQueries[] = {
    {dev::DeviceClass::Hid, "{4D1E55B2-F16F-11CF-88CB-001111000030}", true},
    {dev::DeviceClass::Disk, "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}", true},
    {dev::DeviceClass::CdRom, "{53F56308-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::Partition, "{53F5630A-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::Tape, "{53F5630B-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::WriteOnce, "{53F5630C-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::Volume, "{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}", true},
    {dev::DeviceClass::MediumChanger, "{53F56310-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::Floppy, "{53F56311-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::CdChanger, "{53F56312-B6BF-11D0-94F2-00A0C91EFB8B}", false},
    {dev::DeviceClass::StoragePort, "{2ACCFE60-C130-11D2-B082-00A0C91EFB8B}", false},
    {dev::DeviceClass::ComPort, "{86E0D1E0-8089-11D0-9CE4-08003E301F73}", false},
};

// Shared by the device entries and the USB volume information, so script can match a volume to its
// device by comparing this text.
std::string HubAndPort(const dev::UsbDevice& usb) { return usb.hubPath + "\\" + std::to_string(usb.port); }

// Builds one line with numbers bare and texts in quotes. The first thirteen fields have the same
// position for every class, and extra fields for HID devices and volumes come only after them, so
// a reader can rely on the positions.
std::string Entry(uint32_t index, const dev::Device& d, const Query& query) {
  const bool usb = query.lookOnUsb && d.onUsb;
  // 65535 in the place of the major and minor number marks a device that has none.
  std::string text = std::to_string(index) + ", " + std::to_string(d.hasNumbers ? d.major : 65535u) + ", " +
                     std::to_string(d.hasNumbers ? d.minor : 65535u);
  // Appends to the line by reference, so the order of the calls below is the order of the fields.
  auto quoted = [&text](const std::string& field) { text += ", \"" + field + "\""; };
  quoted(d.devicePath);
  quoted(d.parentId);
  quoted(d.instanceId);
  // For a USB device of a class marked lookOnUsb this field holds the hub and port in place of the
  // hardware id.
  quoted(usb ? HubAndPort(d.usb) : d.hardwareId);
  quoted(d.name);  // the kernel's own name of the device object
  quoted(query.classGuid);
  text += ", " + std::to_string(d.capabilities);
  // What the USB device says about itself goes before the general name, whatever the class; an
  // empty USB text falls back to the general one. The manufacturer below follows the same rule.
  quoted(d.onUsb && !d.usb.product.empty() ? d.usb.product : d.friendlyName);
  quoted(d.onUsb && !d.usb.manufacturer.empty() ? d.usb.manufacturer : d.manufacturer);
  // At most 127 characters of the serial are given. A device that is not on USB still gets an
  // empty quoted field, so that the positions stay the same.
  quoted(d.onUsb ? d.usb.serial.substr(0, 127) : std::string());
  if (query.deviceClass == dev::DeviceClass::Hid) {
    text += ", " + std::to_string(d.hidVendor) + ", " + std::to_string(d.hidProduct) + ", " + std::to_string(d.hidVersion);
  }
  if (query.deviceClass == dev::DeviceClass::Volume) {
    std::string root = platform::LinuxToWindowsPath(d.mountPoint);
    // The root has to end in a backslash: "E:" becomes "E:\", and an empty path becomes a single
    // backslash.
    if (root.empty() || root.back() != '\\') root += "\\";
    text += ", \"" + root + "\", \"" + d.devicePath + "\"";
  }
  return text;
}

// Without a result variant the list is dropped and the call still succeeds, so callers need no
// check of their own.
HRESULT AnswerList(VARIANT* result, VYRJSArray* list) {
  if (result) JSArrayToVariant(list, result);
  return S_OK;
}

HRESULT AnswerStatus(VARIANT* result, int32_t status) {
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  return AnswerList(result, &list);
}

// The format codes: an error, cancelled by the user, a drive that cannot be formatted.
constexpr int32_t kFormatError = -1;
constexpr int32_t kFormatCancelled = -2;
constexpr int32_t kFormatNotPossible = -3;
// The file system a formatted drive gets: the one every system reads on a removable drive.
constexpr const char* kFormatFileSystem = "vfat";

// Formats the block device under the drive's folder through the disk daemon, after the user
// agreed in the container's message box (Cancel is its default button). The system's own root
// device is never offered. 0 or one of the codes above.
int32_t FormatDrive(HWND owner, char drive) {
  dev::Device device;
  // Checked before the user is asked, so the box appears only for a drive that has a block device
  // and is not mounted as the root.
  if (!dev::BlockDeviceOfFolder(platform::DriveRoot(drive), &device) || device.mountPoint == "/") {
    return kFormatNotPossible;
  }
  // snprintf cuts a long device path or name to fit, so the question may be shortened but cannot
  // run past the buffer.
  char text[512];
  std::snprintf(text, sizeof text,
                "Formatting will erase ALL data on drive %c: (%s, %s).\nTo format the drive, click OK.", drive,
                device.devicePath.c_str(), device.friendlyName.empty() ? device.name.c_str() : device.friendlyName.c_str());
  // Button set 1 puts "Cancel" first and "OK" second; default-button bits 0 choose the first,
  // so that Return in the box keeps the drive as it is.
  constexpr uint32_t kOkCancelWarningCancelDefault = 0x1 | 0x30;
  // The box is tied to the top-level window above the owner; the owner itself serves when no such
  // window is found.
  HWND top = owner != nullptr ? GetAncestorRoot(owner) : nullptr;
  // Any answer other than IDOK counts as cancelled, so erasing needs an explicit agreement.
  if (VYRShowScriptMessageBox(top != nullptr ? top : owner, text, "Format Drive", kOkCancelWarningCancelDefault, 0, "",
                              nullptr) != IDOK) {
    return kFormatCancelled;
  }
  const DWORD error = platform::dbus::FormatBlockDevice(device.devicePath, kFormatFileSystem);
  if (error == 0) return 0;
  VYRCCLogMessage("VYRFormatDrive: %c: (%s), Error: %d", drive, device.devicePath.c_str(), static_cast<int>(error));
  // The daemon's error number goes to the log, and script gets just the code. A call that is not
  // implemented is reported as a drive that cannot be formatted, everything else as a failed
  // attempt.
  return error == ERROR_CALL_NOT_IMPLEMENTED ? kFormatNotPossible : kFormatError;
}

}  // namespace

std::string NormalizeDeviceInterfacePath(const std::string& path) {
  std::string out = path;
  const size_t hash = out.find('#');
  const size_t slash = out.rfind('\\');
  if (hash != std::string::npos && slash != std::string::npos && hash < slash) out.resize(slash);
  const size_t classPart = out.find("#{");
  if (classPart != std::string::npos) out.resize(classPart);
  return out;
}

HRESULT VYRCCDeviceMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  // The query methods form one unbroken number range and are handled before the switch. The range
  // check also keeps the table index within bounds.
  if (dispid >= VYRCC_QUERYHIDEVICES && dispid <= VYRCC_QUERYCOMPORTDEVICES) {
    if (count != 1) return DISP_E_BADPARAMCOUNT;
    const Query& query = kQueries[dispid - VYRCC_QUERYHIDEVICES];
    const std::vector<dev::Device> devices = dev::QueryDevices(query.deviceClass);
    // An empty answer has its own status, 104, so script can tell it from a list.
    if (devices.empty()) return AnswerStatus(result, 104);
    VYRJSArray list;
    JSArrayAddInt(&list, 0);
    for (size_t i = 0; i < devices.size(); ++i) {
      JSArrayAddString(&list, Entry(static_cast<uint32_t>(i), devices[i], query).c_str());
    }
    return AnswerList(result, &list);
  }
  switch (dispid) {
    case VYRCC_GETVOLUMEID: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::string prefix = AnsiArgument(ArgumentAt(params, 0));
      const std::string root = AnsiArgument(ArgumentAt(params, 1));
      char name[MAX_PATH] = "", fileSystem[MAX_PATH] = "";
      DWORD serial = 0, maxLength = 0, fsFlags = 0;
      if (!GetVolumeInformationA(root.c_str(), name, sizeof name, &serial, &maxLength, &fsFlags, fileSystem,
                                 sizeof fileSystem)) {
        return AnswerStatus(result, 2);
      }
      char identity[MAX_PATH * 2 + 64];
      // Joins prefix, two-digit drive type, file system and eight-digit hexadecimal serial. Prefix
      // "A", type 3, "vfat" and serial 0x1234ABCD give "A.03.vfat.1234ABCD".
      snprintf(identity, sizeof identity, "%s.%02d.%s.%08X", prefix.c_str(), static_cast<int>(GetDriveTypeA(root.c_str())),
               fileSystem, static_cast<unsigned>(serial));
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      JSArrayAddString(&list, identity);
      return AnswerList(result, &list);
    }
    case VYRCC_GETVOLUMETYPE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string letter = AnsiArgument(ArgumentAt(params, 0));
      const std::string root = std::string(1, letter.empty() ? '\0' : letter[0]) + ":\\";
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      // An empty argument is not an error here: status stays 0 and the type says that there is no
      // such root.
      JSArrayInsertUInt(&list, letter.empty() ? DRIVE_NO_ROOT_DIR : GetDriveTypeA(root.c_str()), kJSArrayAppend);
      return AnswerList(result, &list);
    }
    case VYRCC_GETUSBVOLUMEINFO: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::string letter = AnsiArgument(ArgumentAt(params, 0));
      const char drive = letter.empty() ? '\0' : platform::AsciiUpper(letter[0]);
      dev::Device device;
      // The order matters: the letter is checked before it is mapped to a folder, and onUsb is
      // read only after the lookup has filled the device.
      if (drive < 'A' || drive > 'Z' || !dev::BlockDeviceOfFolder(platform::DriveRoot(drive), &device) ||
          !device.onUsb) {
        return AnswerStatus(result, 2);
      }
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      // Script reads these values by position, so the numbers here and the texts below must keep
      // their order.
      for (uint32_t n : {device.usb.usbVersion, device.usb.vendorId, device.usb.productId, device.usb.release}) {
        JSArrayInsertUInt(&list, n, kJSArrayAppend);
      }
      for (const std::string& text : {device.usb.manufacturer, device.usb.product, device.usb.serial,
                                      device.usb.instanceId, HubAndPort(device.usb)}) {
        JSArrayAddString(&list, text.c_str());
      }
      return AnswerList(result, &list);
    }
    case VYRCC_FORMATDRIVE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string letter = AnsiArgument(ArgumentAt(params, 0));
      const char drive = letter.empty() ? '\0' : platform::AsciiUpper(letter[0]);
      // Status 2 alone means that the argument was no letter; once FormatDrive has run, a failure
      // carries its code as a second element.
      if (drive < 'A' || drive > 'Z') return AnswerStatus(result, 2);
      const int32_t code = FormatDrive(object->owner, drive);
      if (code == 0) return AnswerStatus(result, 0);
      VYRJSArray list;
      JSArrayAddInt(&list, 2);
      // The negative codes travel as unsigned numbers: -2 arrives as 0xFFFFFFFE.
      JSArrayInsertUInt(&list, static_cast<uint32_t>(code), kJSArrayAppend);
      return AnswerList(result, &list);
    }
    case VYRCC_COMPAREDEVICEINTERFACE: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::string a = NormalizeDeviceInterfacePath(AnsiArgument(ArgumentAt(params, 0)));
      const std::string b = NormalizeDeviceInterfacePath(AnsiArgument(ArgumentAt(params, 1)));
      // Two empty paths do not count as equal, so missing arguments cannot look like a match.
      // Upper and lower case are treated alike.
      return VariantSetLong(result, !a.empty() && !b.empty() && platform::EqualsNoCase(a, b) ? 0 : 2);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

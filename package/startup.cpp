// The package side of container start-up (see startup.h). Runs once on the main thread.
#include "package/startup.h"

#include "package/loader.h"
#include "package/paths.h"
#include "package/plog.h"
#include "package/signature.h"
#include "package/vfs.h"

namespace vyr::package {

// Fills the process facts in the shared loader state first, because the default file name and the
// folder for a relative path both come from them: an executable with base name "vyrcc" looks for
// "vyrcc.def" in its own folder.
DefsHandle VYRCCLoadStartupDefinitions(const PackageStartupInput& input) {
  LoaderState& s = VYRLoaderState();
  s.exePath = FromHostPath(input.exeHostPath);
  s.exeFolder = PathFolder(s.exePath);
  s.exeBaseName = FileBaseName(s.exePath);
  s.processId = input.processId;
  s.argumentText = input.argumentText;
  VYRRegisterPathResolver();
  VYRDefineProtocol(s.exeFolder, "vyrcc", true);
  std::string def = input.defOption.empty() ? s.exeBaseName + ".def" : Unquote(Trim(input.defOption));
  // A leading '/' marks a host path, which is converted before it is resolved like the other
  // forms.
  if (!def.empty() && def[0] == '/') def = FromHostPath(def);
  VYRResolvePath(&def, s.exeFolder.c_str());
  DefsHandle defs;
  if (FileOrVirtualExists(def)) {
    defs = DefsLoadFile(def, nullptr, false);
    if (!defs) Log("VYRCCInitialize: [FAILED] Unable to load start-up definitions \"%s\"", def.c_str());
  }
  // A missing file and a failed load both continue with an empty record, so the settings readers
  // below get a handle either way.
  if (!defs) defs = DefsCreate();
  s.startupDefs = defs;
  VYRCCReadStartupSettings(defs);
  VYRCCReadPackageSettings(defs);
  return defs;
}

// Needs VYRCCLoadStartupDefinitions to have run, since the process id and executable path used
// here are set there.
int VYRCCPackageStartup(bool naked, bool noLoader) {
  LoaderState& s = VYRLoaderState();
  s.naked = naked;
  s.noLoader = noLoader;
  VYRCCBuildVFSRoot(s.processId);
  if (!VYRCCCheckSignature(s.exePath, naked))
    return VYRLoaderFatal("Signature check failed", VYRCC_ERROR_SIGNATURE, s.exePath.c_str());
  return VYRCCAdjustLoader();
}

}  // namespace vyr::package

// Registration of the core script classes (see core_objects.h).
#include "script/objects/core_objects.h"

#include "script/objects/image_list_object.h"
#include "script/objects/ini_file_object.h"
#include "script/objects/list_object.h"
#include "script/objects/reg_key_object.h"
#include "script/objects/sqlite_object.h"
#include "script/objects/system_service_object.h"

// Hands the list, INI file, SQLite, registry key, system service and image list classes to the
// namespace table; this has to happen before a document first asks for the namespace.
void VYRRegisterCoreScriptObjects() {
  VYRListRegisterScriptClasses();
  VYRINIFileRegisterScriptClass();
  VYRSQLiteRegisterScriptClass();
  VYRRegKeyRegisterScriptClass();
  VYRSystemServiceRegisterScriptClass();
  VYRImageListRegisterScriptClass();
}

// Drova definitions: the skin class language. Classes ("#name") are read from ".dvc" files or
// text into the class table, inherit from a parent or base class and read each other's
// values under access rules. Import cycles and reference chains are cut, never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "package/defs.h"
#include "package/skin_parts.h"

namespace vyr::package {

struct DrovaClass {
  std::string className;        // as written, starting with '#'
  std::string skinName;         // registration name in the class table
  uint32_t boundWindow = 0;     // window of the load that defined it (0: global)
  uint32_t paintedWindow = 0;   // for a copy made for a window
  bool isPublic = false;
  std::shared_ptr<DrovaClass> parent;
  std::shared_ptr<DrovaClass> base;
  DefsHandle defs;              // name = the file that defined the class
  bool drova = true;
  const DrovaClass* copiedFrom = nullptr;
  uint32_t serial = 0;          // process-unique, never 0; a copy for a window gets its own
  SkinWindowParts parts;        // guarded by DrovaPartsLock()
  // The class's skin object (layers, state sets, images, title...), made by the skin system
  // through the factory below; a copy for a window gets a skin of its own.
  std::shared_ptr<void> skin;   // guarded by DrovaPartsLock()
};
using DrovaHandle = std::shared_ptr<DrovaClass>;

// Loads a file (textLength null) or Drova text (its length given). 1 on success or when the
// file is unchanged since its last load, 0 on failure.
int DrovaLoadDefinitions(uint32_t window, std::string_view pathOrText, const size_t* textLength);
DrovaHandle DrovaDefineClass(uint32_t window, std::string_view file, std::string_view declaration,
                             std::string* name);
// 0 value now in `value`, 1 access refused, 2 key not found, 3 class not found.
int DrovaResolveValue(std::string* value, uint32_t window, std::string_view file, const DrovaHandle& current);
bool DrovaClassAccessible(std::string_view file, const DrovaHandle& requesting, const DrovaHandle& target);
DrovaHandle VYRLookupSkin(uint32_t window, std::string_view name, bool copy);
bool DrovaFileUnchanged(std::string_view path);
void DrovaRecordFileTime(std::string_view path);

// The container prefix of a window's private classes (its skin folder or skin prefix);
// the window layer installs it. The default is "vyrwin.<id>:".
void DrovaSetWindowPrefixResolver(std::string (*resolver)(uint32_t window));
bool DrovaWindowPrefixResolverInstalled();
std::string DrovaWindowPrefix(uint32_t window);
size_t DrovaClassCount();
// The skin system installs the maker of a class's skin object (package code cannot build one
// itself); it runs for every class read and every copy made for a window. `source` is the
// class a copy is made from, or null.
using DrovaSkinFactory = std::shared_ptr<void> (*)(const DrovaClass& cls, const DrovaClass* source);
void DrovaSetSkinFactory(DrovaSkinFactory factory);
// Held while a class's window parts are read, loaded or copied.
std::mutex& DrovaPartsLock();
void DrovaClearForTesting();

}  // namespace vyr::package

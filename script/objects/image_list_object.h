// "VYRImageList": one loaded image strip and the size of its cells, made by script with `new` and
// handed to the list-view and tree-view behaviours, which read the record below. The image
// pipeline lives above the script runtime: it installs the loader at start-up. Without a loader
// every image list is made without an image ("Success" false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script/dispatch_ex.h"

struct VYRImageListImage {
  std::shared_ptr<void> image;  // the image pipeline's own bitmap record
  int32_t width = 0;
  int32_t height = 0;
};
// Loads the image named by `path` (`size` is the wanted icon width); false when nothing loaded.
using VYRImageListLoader = bool (*)(const std::string& path, int size, VYRImageListImage* out);
void VYRImageListSetLoader(VYRImageListLoader loader);

struct VYRImageListRecord {
  std::shared_ptr<void> image;
  int32_t cellWidth = -1;
  int32_t cellHeight = -1;
  int32_t extra = 0;
};
// The record of an image list object (a copy); false for anything that is not one.
bool VYRImageListFromDispatch(IDispatch* object, VYRImageListRecord* out);

HRESULT VYRImageListInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
void VYRImageListRegisterScriptClass();

// "VYRImageList" (see image_list_object.h). The object has no members of its own: every call
// other than construction answers DISP_E_MEMBERNOTFOUND.
#include "script/objects/image_list_object.h"

#include <atomic>

#include "core/runtime/variants.h"
#include "script/arguments.h"
#include "script/namespace.h"

namespace {

// Makes image list objects for script's `new` and lets native code read them back. A construct
// call creates a second object, whose payload record is filled from the arguments and the
// installed loader; VYRImageListFromDispatch later hands out copies of that record. The loader
// pointer is shared by the whole process and read at each construction, so it has to be installed
// before script makes its first list.
constexpr int kNamespaceOrder = 19;
// The icon width asked for when the file is an icon.
constexpr int kIconSize = 32;

std::atomic<VYRImageListLoader> gLoader{nullptr};

}  // namespace

void VYRImageListSetLoader(VYRImageListLoader loader) { gLoader = loader; }

bool VYRImageListFromDispatch(IDispatch* dispatch, VYRImageListRecord* out) {
  CVYRDispatchEx* object = QueryVYRDispatchEx(dispatch);
  if (!object) return false;
  // The handler address identifies the class, and the payload test turns away an object made
  // without DEXF_STATUS, which has no record. The copy in `out` shares the image through its
  // shared_ptr, so the image can outlive the object.
  const bool is = object->methodHandler == VYRImageListInvoke && object->payload;
  if (is && out) *out = *static_cast<VYRImageListRecord*>(object->payload);
  object->Release();
  return is;
}

HRESULT VYRImageListInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) object->payload = new VYRImageListRecord;
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    delete static_cast<VYRImageListRecord*>(object->payload);
    object->payload = nullptr;
    return S_OK;
  }
  if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = vyr::script::PositionalCount(params);
  // Width and height come as a pair, so two arguments are refused.
  if (count != 1 && count != 3 && count != 4) return DISP_E_BADPARAMCOUNT;
  if (!result) return E_POINTER;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRImageList", object->owner, VYRFindMemberAdapter,
                                                VYRImageListInvoke, DEXF_NAMED | DEXF_STATUS);
  if (!made) return VariantSetNull(result), S_OK;
  auto* record = static_cast<VYRImageListRecord*>(made->payload);
  const std::string path = vyr::script::VariantToExpandedPath(vyr::script::ArgumentAt(params, 0), true);
  if (count >= 3) {
    record->cellWidth = VariantToInteger(vyr::script::Unwrapped(vyr::script::ArgumentAt(params, 1)));
    record->cellHeight = VariantToInteger(vyr::script::Unwrapped(vyr::script::ArgumentAt(params, 2)));
  }
  if (count == 4) record->extra = VariantToInteger(vyr::script::Unwrapped(vyr::script::ArgumentAt(params, 3)));
  VYRImageListImage image;
  const VYRImageListLoader loader = gLoader.load();
  if (!path.empty() && loader && loader(path, kIconSize, &image) && image.image) {
    record->image = image.image;
    // A size left at -1 is taken from the image: (path, -1, 16) with a 64 by 32 image gives cells
    // of 64 by 16. Without an image the -1 stays.
    if (record->cellWidth == -1) record->cellWidth = image.width;
    if (record->cellHeight == -1) record->cellHeight = image.height;
  }
  made->success = record->image ? 1 : 0;
  VariantFromDispatch(result, made);
  made->Release();
  return S_OK;
}

void VYRImageListRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRImageList", u"VYRImageList", VYRFindMemberAdapter, VYRImageListInvoke});
}

// The members a dialog's page has on its window. One native function answers them all; the
// properties are written as script around it. A page of another origin than the opener's
// reads no arguments, and what it returns the opener does not take.
#include "platform/html/document/page_dialog.h"

#include <string>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/page_function.h"

namespace platform::html {
namespace {

// The members, as the script below numbers them.
enum class Member { kArguments = 0, kReturnValue = 1, kWidth = 2, kHeight = 3, kLeft = 4, kTop = 5 };

std::string Pixels(long value) { return std::to_string(value) + "px"; }

// member(which) reads, member(which, value) sets.
class DialogMember : public PageFunction {
 public:
  // The link goes to the base class, whose InvokeEx refuses calls once the page has gone; only the
  // record is kept here.
  DialogMember(std::shared_ptr<DocumentLink> link, std::shared_ptr<PageDialog> dialog)
      : PageFunction(std::move(link)), dialog_(std::move(dialog)) {}

  // InvokeEx has already emptied the result, so a path that returns S_OK without filling it gives
  // script undefined. Whether a second argument is present decides between reading and setting.
  HRESULT Call(Document* doc, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    const VARIANT* which = CallArgument(params, 0);
    const VARIANT* value = CallArgument(params, 1);
    if (doc == nullptr || which == nullptr) return E_INVALIDARG;
    VARIANT number;
    VariantInit(&number);
    // Converted into a local variant, so the caller's argument stays as it was whatever numeric
    // type script passed.
    if (FAILED(VariantChangeType(&number, which, 0, VT_I4))) return E_INVALIDARG;
    const auto member = static_cast<Member>(number.lVal);
    // Two empty origins would compare equal, so an opener without an origin matches no page.
    const bool sameOrigin = doc->Origin() == dialog_->openerOrigin && !dialog_->openerOrigin.empty();
    PageDialog& d = *dialog_;
    if (value == nullptr) return Read(doc, member, sameOrigin, result);
    switch (member) {
      case Member::kReturnValue:
        VariantClear(&d.returnValue);
        VariantCopy(&d.returnValue, value);
        // Replaced together with the value, so the origin kept is that of the last page to write.
        d.returnOrigin = doc->Origin();
        return S_OK;
      case Member::kWidth: case Member::kHeight: case Member::kLeft: case Member::kTop:
        return Place(doc, member, *value);
      default:
        return S_OK;  // the arguments are the opener's: a page's write changes nothing
    }
  }

 private:
  HRESULT Read(Document* doc, Member member, bool sameOrigin, VARIANT* result) {
    if (result == nullptr) return S_OK;
    const ScreenRect place = doc->Site() != nullptr ? doc->Site()->WindowRect() : ScreenRect{};
    switch (member) {
      case Member::kArguments:
        // A copy, so the record keeps its own arguments for later reads.
        if (sameOrigin) return VariantCopy(result, &dialog_->arguments);
        return S_OK;  // undefined
      case Member::kReturnValue:
        return VariantCopy(result, &dialog_->returnValue);
      // Width and height are read from the page's view, while left and top come from the window's
      // rectangle on the screen.
      case Member::kWidth: SetVariantText(result, Pixels(doc->ViewWidth())); return S_OK;
      case Member::kHeight: SetVariantText(result, Pixels(doc->ViewHeight())); return S_OK;
      case Member::kLeft: SetVariantText(result, Pixels(place.left)); return S_OK;
      case Member::kTop: SetVariantText(result, Pixels(place.top)); return S_OK;
    }
    return S_OK;
  }

  // A size is the page's, as the features give it; a text that is no length moves nothing.
  static HRESULT Place(Document* doc, Member member, const VARIANT& value) {
    const std::string text = VariantText(value);
    const bool size = member == Member::kWidth || member == Member::kHeight;
    // The features parser does the reading: a height is passed as a width and a top as a left.
    // Setting dialogTop to "40px" parses "dialogLeft:40px", and the 40 found in read.left becomes
    // top below.
    const std::string item = std::string(size ? "dialogWidth" : "dialogLeft") + ":" + text;
    const DialogFeatures read = ParseDialogFeatures(item);
    const std::optional<int> length = size ? read.width : read.left;
    if (!length || doc->Site() == nullptr) return S_OK;
    // Sides left at this value are not changed, so each call alters just the one that was set.
    constexpr long kKeep = ScriptWindowSite::kKeepPlace;
    long left = kKeep, top = kKeep, width = kKeep, height = kKeep;
    switch (member) {
      case Member::kWidth: width = *length; break;
      // The text was parsed as a width, so the least height has to be applied here.
      case Member::kHeight: height = std::max(*length, kLeastDialogHeight); break;
      case Member::kLeft: left = *length; break;
      default: top = *length; break;
    }
    doc->Site()->PlaceWindow(left, top, width, height);
    return S_OK;
  }

  std::shared_ptr<PageDialog> dialog_;
};

// The script below spells this name out twice, in its delete and in its last line; all three must
// agree.
constexpr char16_t kDialogMembersName[] = u"__vyrDialogMember";

// The function is passed in as an argument before the body deletes the global, so afterwards the
// accessors' closures still hold it. The numbers given to define must match Member. The empty
// setter makes an assignment to dialogArguments do nothing.
constexpr char16_t kDialogMembers[] = uR"js((function (w, member) {
  delete w.__vyrDialogMember;
  function define(name, which, writable) {
    Object.defineProperty(w, name, {
      get: function () { return member(which); },
      set: writable ? function (value) { member(which, value); } : function () {},
      configurable: true, enumerable: true});
  }
  define('dialogArguments', 0, false);
  define('returnValue', 1, true);
  define('dialogWidth', 2, true);
  define('dialogHeight', 3, true);
  define('dialogLeft', 4, true);
  define('dialogTop', 5, true);
})(window, window.__vyrDialogMember))js";

}  // namespace

void InstallDialogMembers(Document* doc, const std::shared_ptr<PageDialog>& dialog) {
  ScriptEngine* engine = doc != nullptr ? doc->Engine() : nullptr;
  if (engine == nullptr || dialog == nullptr) return;
  // The global must be set before the script runs, which InstallPageFunctions ensures. Adopt takes
  // over the new object's first reference, and the engine holds its own.
  InstallPageFunctions(engine, {{kDialogMembersName, ComPtr<IDispatch>::Adopt(new DialogMember(doc->Link(), dialog))}},
                       kDialogMembers);
}

}  // namespace platform::html

// The container object's members as a table: every name answers with its DISPID, and the call
// forms a member does not take are refused with the error its row names.
#include <gtest/gtest.h>

#include <string>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/vyrcc_object.h"

namespace {

using vyr::host::BrowserContainer;

// Drives the container object through IDispatchEx directly, without script, so that the exact
// HRESULT of each call can be compared. The fixture opens a container on a small page and keeps
// one IDispatchEx reference to the object made for that container's window. One test looks names
// up with GetDispID; the other sends each row through Call, which builds the parameter block and
// runs InvokeEx with the page engine's caller. Call depends on the page loaded in SetUp, because
// it reaches the caller through the current document.
class ContainerMembersTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    vyr::services::VYRCCInstallScriptObject();
    Write("app/main.html", "<html><head><title>Main</title></head><body></body></html>");
    UseFolder();
    app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
    IDispatch* made = VYRCreateIBCObject(VYRScriptContainerFromWindow(app->Window()));
    ASSERT_NE(made, nullptr);
    // QueryInterface adds a reference of its own, so the one from creation is released next and
    // TearDown has exactly one left to release.
    made->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ibc));
    made->Release();
    ASSERT_NE(ibc, nullptr);
  }
  // Runs even when an ASSERT ended SetUp early, so both pointers may still be null here.
  void TearDown() override {
    if (ibc) ibc->Release();
    if (app) app->Destroy();
    HostFixture::TearDown();
  }
  // Returns only the status: the result value is cleared unread. Texts are given in script order,
  // and the argument variants are freed here after the call.
  HRESULT Call(DISPID id, WORD flags, std::initializer_list<const char*> texts = {}) {
    std::vector<VARIANT> args;
    for (const char* t : texts) {
      VARIANT v;
      VariantFromString(&v, t);
      // DISPPARAMS holds arguments last to first, so each text goes in at the front: {"a", "b"}
      // becomes [b, a].
      args.insert(args.begin(), v);
    }
    // A property put must name its new value with DISPID_PROPERTYPUT. A put of {"compact"}
    // therefore passes one argument, one of them named, while a method call with {} passes null
    // pointers and zero counts.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.empty() ? nullptr : args.data(), (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr,
                      static_cast<UINT>(args.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = ibc->InvokeEx(id, 0, flags, &params, &result, nullptr, app->CurrentDocument()->Engine()->Caller());
    VariantClear(&result);
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  BrowserContainer* app = nullptr;
  IDispatchEx* ibc = nullptr;
};

TEST_F(ContainerMembersTest, EveryMemberAnswersUnderItsNameWithItsId) {
  const struct {
    const char16_t* name;
    DISPID id;
  } members[] = {
      {u"Id", 1}, {u"MSHTMLCommand", 2}, {u"CreateAccessToken", 3}, {u"SetAccessToken", 4},
      {u"DownloadFileAsync", 5}, {u"RegisterObject", 6}, {u"Name", 100}, {u"IsBrowser", 101},
      {u"IsDropTarget", 102}, {u"Arguments", 103}, {u"StartArguments", 104}, {u"CloseArguments", 105},
      {u"LoaderCSS", 106}, {u"StartLocationURL", 107}, {u"URL", 108}, {u"NameProp", 109}, {u"Protocol", 110},
      {u"Security", 111}, {u"Domain", 112}, {u"MIMEType", 113}, {u"IsTopLevel", 114}, {u"LocationURL", 115},
      {u"LocationName", 116}, {u"IsBusy", 117}, {u"IsModal", 118}, {u"AcceptMouseInput", 119}, {u"IsChild", 120},
      {u"IsDocumentComplete", 125}, {u"ThreadObject", 133}, {u"StateSet", 134}, {u"SetDefaultStateSet", 135},
      {u"SetMaximizedStateSet", 136}, {u"Zoom", 201}, {u"TakeScreenshot", 202}, {u"FreezeUI", 203},
      {u"UnfreezeUI", 204}, {u"Print", 205}, {u"ShowPrintPreview", 206}, {u"ShowPageSetup", 207},
      {u"SetFocus", 208}, {u"DrovaClass", 209}, {u"OnMouseMoveEvent", 300}, {u"OpenAudioDevice", 301},
      {u"MuteMicrophone", 302}, {u"MuteSpeaker", 303}, {u"MicrophoneVolume", 304}, {u"SpeakerVolume", 305},
      {u"MaxMemoryUsage", 306}, {u"PopupBlocker", 307}, {u"VYRGlobal", 308},
  };
  for (const auto& m : members) {
    BSTR name = SysAllocString(m.name);
    // Reset for each name, so a lookup that writes nothing cannot pass on the previous row's id.
    DISPID id = DISPID_UNKNOWN;
    // EXPECT rather than ASSERT lets the loop go on to free the name and check the remaining rows.
    EXPECT_EQ(ibc->GetDispID(name, fdexNameCaseSensitive, &id), S_OK) << platform::html::Utf16ToUtf8(m.name);
    EXPECT_EQ(id, m.id) << platform::html::Utf16ToUtf8(m.name);
    SysFreeString(name);
  }
}

TEST_F(ContainerMembersTest, FormsAMemberDoesNotTakeAreRefused) {
  const struct {
    DISPID id;
    WORD flags;
    // The list only refers to its strings' backing array, which lives as long as the table; a row
    // must not outlive it.
    std::initializer_list<const char*> args;
    HRESULT answer;
  } cases[] = {
      {VYRIBC_STATESET, DISPATCH_PROPERTYGET, {}, S_OK},
      {VYRIBC_STATESET, DISPATCH_PROPERTYPUT, {"compact"}, S_OK},
      {VYRIBC_STATESET, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {VYRIBC_DROVACLASS, DISPATCH_PROPERTYGET, {}, S_OK},
      {VYRIBC_DROVACLASS, DISPATCH_PROPERTYPUT, {"x"}, DISP_E_TYPEMISMATCH},
      {VYRIBC_DROVACLASS, DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH},
      {VYRIBC_FREEZEUI, DISPATCH_PROPERTYGET, {}, DISP_E_TYPEMISMATCH},
      {VYRIBC_UNFREEZEUI, DISPATCH_PROPERTYPUT, {"x"}, DISP_E_TYPEMISMATCH},
      {VYRIBC_UNFREEZEUI, DISPATCH_METHOD, {}, S_OK},
      {VYRIBC_DOWNLOADFILEASYNC, DISPATCH_PROPERTYGET, {}, DISP_E_TYPEMISMATCH},
      {VYRIBC_DOWNLOADFILEASYNC, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
      {VYRIBC_DOWNLOADFILEASYNC, DISPATCH_METHOD, {""}, S_OK},
      {VYRIBC_TAKESCREENSHOT, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
      {VYRIBC_REGISTEROBJECT, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
      {VYRIBC_SETDEFAULTSTATESET, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {VYRIBC_ID, DISPATCH_PROPERTYPUT, {"1"}, DISP_E_TYPEMISMATCH},
      {VYRIBC_MSHTMLCOMMAND, DISPATCH_METHOD, {"a"}, DISP_E_BADPARAMCOUNT},
      {999, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {VYRIBC_ID, DISPATCH_CONSTRUCT, {}, DISP_E_UNKNOWNINTERFACE},
  };
  // Rows run in order on one container object. The two DownloadFileAsync method rows print the
  // same id and flags, so a failure is told apart by its expected answer.
  for (const auto& c : cases) EXPECT_EQ(Call(c.id, c.flags, c.args), c.answer) << c.id << " " << c.flags;
}

}  // namespace

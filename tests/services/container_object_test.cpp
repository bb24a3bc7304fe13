// The container object "VYRIBC" from real page script: identity in both call forms, arguments
// shared by their two names, expandos shared by the objects of one container, an object that
// outlives its container, and access tokens that are ids, bound to a container name and used up.
#include <gtest/gtest.h>

#include "core/runtime/variants.h"
#include "script/deliver.h"
#include "script/scope_access.h"
#include "script/values.h"
#include "script_test_util.h"
#include "page_caller.h"
#include "services/container_object.h"

namespace {

using vyr::package::script_test::Document;

using vyr::services::testing::GivePageSite;
using vyr::services::testing::PageSite;

// Puts a new container object of the page's own container into the page as `name`; the page
// calls with its container's site, as a container's pages do.
void Publish(Document& document, const char16_t* name) {
  GivePageSite(document.engine.get(), document.container);
  IDispatch* ibc = VYRCreateIBCObject(document.container);
  ASSERT_NE(ibc, nullptr);
  VARIANT window;
  VariantInit(&window);
  document.engine->ExecScript(u"window", u"JScript", &window);
  IDispatchEx* windowEx = nullptr;
  window.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&windowEx));
  SetScriptPropertyDispatch(windowEx, name, ibc);
  windowEx->Release();
  VariantClear(&window);
  ibc->Release();
}

TEST(ContainerObject, IdentityArgumentsAndSharedMembers) {
  VYRIBCInstall();
  Document document;
  document.container->name = "main";
  Publish(document, u"ibc");
  Publish(document, u"other");
  EXPECT_EQ(document.Run(u"[ibc.Id == other.Id, ibc.Id > 0, ibc.Name, ibc.Arguments === undefined,"
                         u" ibc.MaxMemoryUsage, ibc.PopupBlocker, ibc.IsDocumentComplete].join(',')"),
            u"true,true,main,true,-1,1,true");
  EXPECT_EQ(document.Run(u"ibc.Arguments = {a: 1}; ibc.StartArguments = 'started';"
                         u"ibc.CloseArguments = 7; ibc.PopupBlocker = 0; ibc.color = 'red';"
                         u"[ibc.Arguments, other.StartArguments, other.CloseArguments, other.PopupBlocker, other.color].join(',')"),
            u"started,started,7,0,red");
  EXPECT_EQ(document.Run(u"var out = [];"
                         u"function t(name, f) { try { f(); out.push(name + ':ok'); } catch (e) { out.push(name); } }"
                         u"t('new', function () { new ibc(); });"
                         u"t('name-call', function () { ibc.Name(); });"
                         u"t('token-two', function () { ibc.CreateAccessToken('x', 1); });"
                         u"t('mshtml', function () { ibc.MSHTMLCommand(1, 2); });"
                         u"t('audio-put', function () { ibc.OpenAudioDevice = 1; });"
                         u"out.join(' ')"),
            u"new name-call token-two mshtml:ok audio-put");
  // "Id" read as a property gives the serial it gives as a method; a write is refused.
  VARIANT held;
  VariantInit(&held);
  ASSERT_EQ(document.engine->ExecScript(u"ibc", u"JScript", &held), S_OK);
  IDispatchEx* ibc = nullptr;
  held.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ibc));
  DISPPARAMS none{};
  VARIANT asProperty, asMethod, five;
  VariantInit(&asProperty);
  VariantInit(&asMethod);
  VariantFromLong(&five, 5);
  IServiceProvider* page = document.engine->Caller();
  EXPECT_EQ(ibc->InvokeEx(VYRIBC_ID, 0, DISPATCH_PROPERTYGET, &none, &asProperty, nullptr, page), S_OK);
  EXPECT_EQ(ibc->InvokeEx(VYRIBC_ID, 0, DISPATCH_METHOD, &none, &asMethod, nullptr, page), S_OK);
  EXPECT_EQ(VariantToInteger(asProperty), VariantToInteger(asMethod));
  EXPECT_EQ(VariantToInteger(asProperty), static_cast<int32_t>(document.container->id));
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS write{&five, &put, 1, 1};
  EXPECT_EQ(ibc->InvokeEx(VYRIBC_ID, 0, DISPATCH_PROPERTYPUT, &write, nullptr, nullptr, page), DISP_E_TYPEMISMATCH);
  ibc->Release();
  VariantClear(&held);
}

// The object answers only calls made by a page of a live container: a call without a caller
// (IDispatch::Invoke never has one), from a site that does not say its container, or from a page
// whose container is gone is refused; a page of another container is answered.
TEST(ContainerObject, CallsWithoutALivePageCallingAreRefused) {
  VYRIBCInstall();
  Document document, elsewhere;
  auto gone = std::make_unique<Document>();
  VYRContainerRef goneContainer = gone->container;
  IDispatch* ibc = VYRCreateIBCObject(document.container);
  ASSERT_NE(ibc, nullptr);
  IDispatchEx* ex = nullptr;
  ibc->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex));
  auto* own = new PageSite(document.container);
  auto* other = new PageSite(elsewhere.container);
  auto* dead = new PageSite(goneContainer);
  auto* nobody = new PageSite(nullptr);
  gone.reset();
  struct Case {
    const char* name;
    IServiceProvider* caller;
    HRESULT answer;
  } cases[] = {{"own page", own, S_OK},           {"another container's page", other, S_OK},
               {"no caller", nullptr, DISP_E_EXCEPTION}, {"container gone", dead, DISP_E_EXCEPTION},
               {"site without container", nobody, DISP_E_EXCEPTION}};
  DISPPARAMS none{};
  for (const Case& c : cases) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(ex->InvokeEx(VYRIBC_ID, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, c.caller), c.answer) << c.name;
    if (c.answer == S_OK) {
      EXPECT_EQ(VariantToInteger(r), static_cast<int32_t>(document.container->id)) << c.name;
    }
    VariantClear(&r);
  }
  VARIANT r;
  VariantInit(&r);
  UINT argError = 0;
  EXPECT_EQ(ex->Invoke(VYRIBC_ID, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, &argError), DISP_E_EXCEPTION);
  // Script of a page without its host site reaches nothing either.
  VARIANT held;
  VariantFromDispatch(&held, ibc);
  elsewhere.engine->SetGlobal(u"ibc", held);
  VariantClear(&held);
  EXPECT_EQ(elsewhere.Run(u"var r; try { r = 'read ' + ibc.Id; } catch (e) { r = 'refused'; } r"), u"refused");
  for (PageSite* site : {own, other, dead, nobody}) site->Release();
  ex->Release();
  ibc->Release();
}

TEST(ContainerObject, AnObjectOutlivingItsContainerAnswersNothing) {
  VYRIBCInstall();
  IDispatch* ibc = nullptr;
  {
    Document document;
    ibc = VYRCreateIBCObject(document.container);
  }
  ASSERT_NE(ibc, nullptr);
  IDispatchEx* ex = nullptr;
  ibc->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex));
  DISPPARAMS none{};
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(ex->InvokeEx(VYRIBC_ID, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(ex->InvokeEx(VYRIBC_NAME, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), DISP_E_EXCEPTION);
  ex->Release();
  ibc->Release();
  EXPECT_EQ(VYRCreateIBCObject(nullptr), nullptr);
}

TEST(ContainerObject, EventListenersAndDeclarations) {
  VYRIBCInstall();
  Document document;
  Publish(document, u"ibc");
  Publish(document, u"other");
  // Listeners added through one object hear events fired through another of the container.
  EXPECT_EQ(document.Run(u"var heard = [];"
                         u"var a = ibc.AddEventListener('ping', function (x, y) { heard.push('a' + x + y); return 1; });"
                         u"var b = other.AddEventListener('ping', function (x) { heard.push('b' + x); return 2; });"
                         u"ibc.AddEventListener('pong', function () { heard.push('pong'); });"
                         u"var answers = other.FireEvent('ping', 'x', 'y');"
                         u"[a > 0, b > 0, a != b, heard.join(' '), answers.join(' ')].join(',')"),
            u"true,true,true,axy bx,1 2");
  EXPECT_EQ(document.Run(u"heard = []; var removed = [ibc.RemoveEventListener(a), ibc.RemoveEventListener(a)];"
                         u"other.FireEvent('ping', 'w'); ibc.FireEvent('nothing');"
                         u"[removed.join(' '), heard.join(' '), ibc.AddEventListener('ping', 'text')].join(',')"),
            u"0 104,bw,0");
  // "async:" hands the call over without waiting for it: nothing has run when FireEvent returns.
  const size_t queued = VYRPostedCallCount() + VYRPendingCallCount();
  EXPECT_EQ(document.Run(u"heard = []; other.FireEvent('async:ping', 'z'); heard.join(' ')"), u"");
  EXPECT_EQ(VYRPostedCallCount() + VYRPendingCallCount(), queued + 1);
  // Event names registered and unregistered; "Define" stores a declaration; "Based" is null.
  EXPECT_EQ(document.Run(u"[ibc.RegisterEvent('Click', false), ibc.RegisterEvent('Click', true),"
                         u" other.RegisterEvent('Click', false), ibc.Define('secret', 'private'),"
                         u" ibc.Based === null].join(',')"),
            u"2,0,0,true,true");
  EXPECT_EQ(document.Run(u"var f = function () {}; ibc.OnInitialize = f; [other.OnInitialize === f,"
                         u" typeof ibc.OnInitialize].join(',')"),
            u"true,function");
}

HRESULT OpenOnly(CVYRDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) VYRRegisterMember(object, 1, u"Open", VYRMEMBER_METHOD, VYRACCESS_PRIVATE);
  return object->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

TEST(ContainerObject, AccessTokensAreIdsBoundToANameAndUsedUp) {
  VYRIBCInstall();
  Document owner, caller;
  owner.container->name = "owner";
  caller.container->name = "caller";
  Publish(owner, u"ibc");
  Publish(caller, u"ibc");
  // Made in the owner's page for the caller; only the caller's own object accepts it.
  const std::u16string token =
      owner.Run(u"var t = ibc.CreateAccessToken('relatetothread', 2, 'caller'); window.token = t; t + ''");
  EXPECT_TRUE(IsIBCAccessToken(static_cast<uint32_t>(std::stoul(std::string(token.begin(), token.end())))));
  EXPECT_EQ(owner.Run(u"ibc.SetAccessToken(token, true) + ''"), u"2");
  EXPECT_EQ(caller.Run(u"[ibc.SetAccessToken(" + token + u", false), ibc.SetAccessToken(12345, true),"
                       u" ibc.SetAccessToken(" + token + u", true)].join(',')"),
            u"2,2,0");
  EXPECT_FALSE(IsIBCAccessToken(12345));
  // A private member of the owner's object: refused to the caller, opened twice by the token.
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRTestScope", nullptr, VYRFindMemberAdapter, OpenOnly, DEXF_NAMED);
  DISPID open = DISPID_UNKNOWN;
  BSTR name = SysAllocString(u"Open");
  object->GetDispID(name, 0, &open);
  SysFreeString(name);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 1, owner.container, caller.container), S_OK);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 1, owner.container, caller.container), S_OK);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 1, owner.container, caller.container), DISP_E_EXCEPTION);
  // A token without the thread relation never grants a right it lacks.
  const std::u16string plain = owner.Run(u"ibc.CreateAccessToken('', 5, 'caller') + ''");
  EXPECT_EQ(caller.Run(u"ibc.SetAccessToken(" + plain + u", true) + ''"), u"0");
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 1, owner.container, caller.container), DISP_E_EXCEPTION);
  object->Release();
}

}  // namespace

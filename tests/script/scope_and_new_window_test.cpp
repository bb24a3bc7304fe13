/*
 * Tests two places where script and native code meet: a page handler asked whether it takes a new
 * window, and the check that decides whether one container may use a member of an object that
 * another container owns. In the first group the answer travels from script through an event
 * object's Result back to a native call that waits for it. The second group calls CheckScopeAccess
 * directly, after members were declared with DefineScopeMember or registered during construction.
 * The shutdown flag and the token check outlive a test, so a test that sets one must put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/kernel.h"
#include "script/deliver.h"
#include "script/new_window_event.h"
#include "script/scope_access.h"
#include "test_document.h"

namespace {

// The VARIANT borrows the caller's reference, because nothing here calls AddRef. It must not be
// passed to VariantClear, which would release a reference it does not own.
VARIANT Dispatch(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

DISPID IdOf(CVYRDispatchEx* object, const char16_t* name) {
  BSTR b = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  object->GetDispID(b, fdexNameCaseSensitive, &id);
  SysFreeString(b);
  return id;
}

// ---- the new-window request ----

TEST(NewWindowEvent, ScriptAnswersThroughResult) {
  TestDocument doc;
  // The handler reads the global answer when it is called, so one handler serves each row once the
  // row's script has set that global.
  ASSERT_EQ(doc.Run(u"var seen = '';"
                    u"function VYROnWBNewWindow(ev, ibc, tab, inited) {"
                    u"  seen = (ibc === null) + ',' + tab + ',' + inited; ev.Result = answer; }"),
            S_OK);
  struct Case {
    const char16_t* answer;
    bool accepted;
    VARTYPE resultType;
  } cases[] = {{u"var answer = true;", true, VT_BOOL},
               {u"var answer = false;", false, VT_BOOL},
               {u"var answer = 1;", false, VT_I4},  // only the boolean true takes the window
               {u"var answer = 'yes';", false, VT_BSTR}};
  for (const Case& c : cases) {
    ASSERT_EQ(doc.Run(c.answer), S_OK);
    VARIANT result;
    EXPECT_EQ(VYROnWBNewWindow(doc.window, doc.container, nullptr, true, false, &result),
              c.accepted);
    EXPECT_EQ(result.vt, c.resultType);
    VariantClear(&result);
    // A null third argument reaches script as null, so ibc === null gives true; the next two
    // arguments arrive as tab = true and inited = false.
    EXPECT_EQ(doc.RunText(u"seen"), u"true,true,false");
  }
}

TEST(NewWindowEvent, APageWithoutAHandlerIsNotAwaited) {
  TestDocument doc;
  VARIANT result;
  // Nothing in this test could set Result, so the call has to return by itself. It also has to
  // write the variant, which is uninitialised when passed in.
  EXPECT_FALSE(VYROnWBNewWindow(doc.window, doc.container, nullptr, false, true, &result));
  EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST(NewWindowEvent, AnAnswerFromAnotherThreadEndsThePumpedWait) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var pending = null;"
                    u"function VYROnWBNewWindow(ev) { pending = ev; }"
                    u"function AnswerLater(v) { pending.Result = v; }"),
            S_OK);
  // The worker's call is refused on its own thread and posted; it can only run while the
  // browser's thread dispatches messages inside its wait.
  std::thread worker([&] {
    VARIANT value;
    VariantFromBool(&value, true);
    VYRDeliverAPC(doc.window, "AnswerLater", nullptr, nullptr, &value, nullptr, 0);
  });
  // The wait must be on the thread that created the window, because that thread dispatches the
  // window's messages. The posted AnswerLater cannot run before the handler has stored pending,
  // however early the worker starts. Joining the worker first would keep this thread from
  // dispatching.
  EXPECT_TRUE(VYROnWBNewWindow(doc.window, doc.container, nullptr, false, false));
  worker.join();
}

TEST(NewWindowEvent, ShutdownEndsTheWait) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"function VYROnWBNewWindow(ev) { }"), S_OK);
  DWORD thread = GetCurrentThreadId();
  std::thread worker([&] {
    // The flag is set before the message is posted, so a wait woken by WM_APP already finds it
    // set. In the other order it could wake, see no shutdown and block again.
    VYRSetScriptShutdown(true);
    PostThreadMessageA(thread, WM_APP, 0, 0);
  });
  EXPECT_FALSE(VYROnWBNewWindow(doc.window, doc.container, nullptr, false, false));
  worker.join();
  // The flag belongs to no document, so left set it would end the waits of later tests too.
  VYRSetScriptShutdown(false);
}

TEST(NewWindowEvent, MembersAndTheirCallForms) {
  TestDocument doc;
  CVYRDispatchEx* event = VYRCreateNewWindowEventObject(doc.window, doc.container);
  ASSERT_NE(event, nullptr);
  VARIANT v = Dispatch(event);
  ASSERT_EQ(doc.engine->SetGlobal(u"ev", v), S_OK);
  // Reading "Result" is refused; a put answers; the lock members balance per object.
  VARIANT read;
  VariantInit(&read);
  DISPPARAMS noArgs{nullptr, nullptr, 0, 0};
  EXPECT_EQ(event->InvokeEx(IdOf(event, u"Result"), 0, DISPATCH_PROPERTYGET, &noArgs, &read,
                            nullptr, nullptr),
            DISP_E_TYPEMISMATCH);
  EXPECT_FALSE(NewWindowEventAnswered(event, nullptr));
  // Lock and TryLock both succeed on the same thread, so t is true. Three releases follow two
  // acquisitions, and the surplus one must not throw, or the text would never be reached.
  EXPECT_EQ(doc.RunText(u"ev.Lock(); var t = ev.TryLock(); ev.Release(); ev.Release();"
                        u"ev.Release(); String(t)"),
            u"true");
  EXPECT_EQ(doc.Run(u"ev.Result = 'x'"), S_OK);
  VARIANT result;
  EXPECT_TRUE(NewWindowEventAnswered(event, &result));
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"x");
  VariantClear(&result);
  // Construction is refused.
  VARIANT made;
  VariantInit(&made);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(event->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  doc.Run(u"ev = null");
  event->Release();
}

// ---- access between containers ----

HRESULT NoMethod(CVYRDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 IServiceProvider*) {
  // Open exists from construction on, with id 1 and private access, so the tests can look it up
  // without declaring it first.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    VYRRegisterMember(object, 1, u"Open", VYRMEMBER_METHOD, VYRACCESS_PRIVATE);
  }
  return object->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

VYRContainerRef Container(uint32_t id, DWORD flags = 0) {
  auto c = std::make_shared<VYRScriptContainer>();
  c->id = id;
  c->flags = flags;
  return c;
}

VARIANT Text(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}

TEST(ScopeAccess, DeclarationsDecideInsideAndOutsideCalls) {
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRTestScope", nullptr, VYRFindMemberAdapter,
                                                  NoMethod, DEXF_NAMED);
  // An r narrows just the word before it. With "private r" the owner may read but not write; with
  // "private public r" the owner may write while an outsider may only read. Plain "public" lets
  // outsiders in and refuses the owner.
  struct Decl {
    const char16_t* name;
    const char* text;
  } decls[] = {{u"priv", "private"},
               {u"privRo", "private r"},
               {u"pub", "public"},
               {u"pubRo", "private public r"}};
  for (const Decl& d : decls) {
    VARIANT v = Text(d.text);
    EXPECT_EQ(DefineScopeMember(object, d.name, v), 1) << d.text;
    VariantClear(&v);
  }
  VYRContainerRef owner = Container(1), outsider = Container(2), trusted = Container(3, 0x800);
  constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT;
  struct Case {
    const char16_t* member;
    VYRContainerRef caller;
    WORD flags;
    HRESULT expected;
  } cases[] = {
      {u"priv", owner, kGet, S_OK},           {u"priv", owner, kPut, S_OK},
      {u"priv", outsider, kGet, DISP_E_EXCEPTION},
      {u"privRo", owner, kGet, S_OK},         {u"privRo", owner, kPut, DISP_E_EXCEPTION},
      {u"pub", outsider, kPut, S_OK},         {u"pub", owner, kGet, DISP_E_EXCEPTION},
      {u"pubRo", outsider, kGet, S_OK},       {u"pubRo", outsider, kPut, DISP_E_EXCEPTION},
      {u"pubRo", owner, kPut, S_OK},          {u"priv", trusted, kPut, S_OK},
      {u"Open", outsider, DISPATCH_METHOD, DISP_E_EXCEPTION},
      {u"Open", owner, DISPATCH_METHOD, S_OK},
  };
  for (const Case& c : cases) {
    DISPID id = IdOf(object, c.member);
    // Without this stop, a missing member could be refused for the wrong reason and still satisfy
    // a row that expects DISP_E_EXCEPTION.
    ASSERT_NE(id, DISPID_UNKNOWN);
    EXPECT_EQ(CheckScopeAccess(object, id, c.flags, 0, owner, c.caller), c.expected)
        << std::string(c.member, c.member + std::char_traits<char16_t>::length(c.member))
        << " caller " << c.caller->id << " flags " << c.flags;
  }
  // "Define" itself may be called, never written, from inside.
  EXPECT_EQ(CheckScopeAccess(object, VYRDISPID_DEFINE, DISPATCH_METHOD, 0, owner, owner), S_OK);
  EXPECT_EQ(CheckScopeAccess(object, VYRDISPID_DEFINE, kPut, 0, owner, owner), DISP_E_EXCEPTION);
  EXPECT_EQ(CheckScopeAccess(object, VYRDISPID_DEFINE, DISPATCH_METHOD, 0, owner, outsider),
            DISP_E_EXCEPTION);
  // No caller at all is outside.
  EXPECT_EQ(CheckScopeAccess(object, IdOf(object, u"priv"), kGet, 0, owner, nullptr),
            DISP_E_EXCEPTION);
  object->Release();
}

TEST(ScopeAccess, FriendsCountAsInside) {
  TestDocument friendDoc;
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRTestScope", nullptr, VYRFindMemberAdapter,
                                                  NoMethod, DEXF_NAMED);
  VYRContainerRef owner = Container(0x7001), stranger = Container(0x7002);
  DISPID open = IdOf(object, u"Open");
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 0, owner, friendDoc.container),
            DISP_E_EXCEPTION);
  // A friend of the object: declared with "#friend" and a container object of that container.
  CVYRDispatchEx* containerObject = CVYRDispatchEx::Create(
      u"VYRTestContainer", friendDoc.window, VYRFindMemberAdapter, NoMethod, DEXF_NAMED);
  VARIANT v = Dispatch(containerObject);
  // The special name is accepted in upper case too, and 1 reports that a friend was added.
  EXPECT_EQ(DefineScopeMember(object, u"#FRIEND", v), 1);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 0, owner, friendDoc.container), S_OK);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 0, owner, stranger), DISP_E_EXCEPTION);
  // A friend of the owning container.
  VYRAddContainerFriend(owner, stranger->id);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 0, owner, stranger), S_OK);
  // Something that stands for no live container makes no friend.
  VARIANT text = Text("somebody");
  EXPECT_EQ(DefineScopeMember(object, u"#friend", text), 0);
  VariantClear(&text);
  containerObject->Release();
  object->Release();
}

TEST(ScopeAccess, ExclusiveMembersHandOutTheirEventAndCountUses) {
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRTestScope", nullptr, VYRFindMemberAdapter,
                                                  NoMethod, DEXF_NAMED);
  // Exclusive adds an event and a use count to a public member. Without "private" the owner itself
  // is refused, which the last call of this test relies on.
  VARIANT v = Text("public exclusive");
  ASSERT_EQ(DefineScopeMember(object, u"Shared", v), 1);
  VariantClear(&v);
  VYRContainerRef owner = Container(1), outsider = Container(2);
  DISPID id = IdOf(object, u"Shared");
  HANDLE event = nullptr;
  uint32_t uses = 0;
  EXPECT_EQ(CheckScopeAccess(object, id, DISPATCH_METHOD, 0, owner, outsider, &event, &uses), S_OK);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(uses, 1u);
  // Auto-reset and free at first: one taker, then busy.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(event);
  // The count rises with each permitted check, whether or not the caller waits on the event: it
  // goes from 1 to 2 here.
  CheckScopeAccess(object, id, DISPATCH_METHOD, 0, owner, outsider, &event, &uses);
  EXPECT_EQ(uses, 2u);
  // A refused call gets no event.
  EXPECT_EQ(CheckScopeAccess(object, id, DISPATCH_METHOD, 0, owner, owner, &event), DISP_E_EXCEPTION);
  // event still held the handle from the earlier call, so a refusal has to overwrite it with null.
  EXPECT_EQ(event, nullptr);
  object->Release();
}

// Grants one pair only: container 2 with rights 1. Rights 0 and 0xFFFFFFFF are both turned down,
// so a token must match and not merely be present.
bool GrantAll(const VYRContainerRef& caller, uint32_t rights) { return caller->id == 2 && rights == 1; }

TEST(ScopeAccess, ATokenCanOpenARefusedCall) {
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRTestScope", nullptr, VYRFindMemberAdapter,
                                                  NoMethod, DEXF_NAMED);
  VYRContainerRef owner = Container(1), outsider = Container(2);
  DISPID open = IdOf(object, u"Open");
  VYRSetAccessTokenCheck(GrantAll);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 0, owner, outsider), DISP_E_EXCEPTION);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 1, owner, outsider), S_OK);
  EXPECT_EQ(CheckScopeAccess(object, open, DISPATCH_METHOD, 0xFFFFFFFF, owner, outsider),
            DISP_E_EXCEPTION);
  VYRSetAccessTokenCheck(nullptr);
  object->Release();
}

}  // namespace

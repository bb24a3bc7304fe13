// "VYRCCObjectScope" from real page script, around a list: what the declaration text lets a call
// from outside do, instances of a prototype, the first-use notice of a declared member, and
// scopes that wrap nothing.
#include <gtest/gtest.h>

#include "core/runtime/variants.h"
#include "script/objects/list_object.h"
#include "script/scope_access.h"
#include "script_test_util.h"
#include "services/object_scope.h"
#include "services/scope_members.h"

namespace {

using vyr::package::script_test::Document;

class ObjectScope : public ::testing::Test {
 protected:
  ObjectScope() {
    VYRListRegisterScriptClasses();
    VYRCCObjectScopeRegisterScriptClass();
    document = std::make_unique<Document>();
  }
  std::u16string Run(const std::u16string& code) { return document->Run(code); }
  uint32_t FlagsOf(const char16_t* name) {
    VARIANT v;
    VariantInit(&v);
    document->engine->ExecScript(name, u"JScript", &v);
    const uint32_t flags = v.vt == VT_DISPATCH ? VYRCCObjectScopeFlags(v.pdispVal) : 0xDEAD;
    VariantClear(&v);
    return flags;
  }
  std::unique_ptr<Document> document;
};

TEST_F(ObjectScope, DeclarationTextDecidesWhatOutsideCallsMayDo) {
  Run(u"var l = new VYRList(); l.AddLast('a');"
      u"var pub = new VYRCCObjectScope(l, 'public'), ro = new VYRCCObjectScope(l, 'public r'),"
      u"    priv = new VYRCCObjectScope(l), both = new VYRCCObjectScope(l, 'private public'); ''");
  struct Case {
    const char16_t* scope;
    uint32_t flags;
  } flags[] = {{u"pub", 0x24}, {u"ro", 0x2C}, {u"priv", 0x21}, {u"both", 0x25}};
  for (const Case& c : flags) EXPECT_EQ(FlagsOf(c.scope), c.flags);
  EXPECT_EQ(Run(u"var out = [];"
                u"function t(name, f) { try { out.push(name + ':' + f()); } catch (e) { out.push(name + ':refused'); } }"
                u"t('pub-get', function () { return pub.Get(0).Param1; });"
                u"t('pub-length', function () { return pub.Length; });"
                u"t('pub-put', function () { pub.note = 1; return l.note; });"
                u"t('ro-get', function () { return ro.Get(0).Param1; });"
                u"t('ro-put', function () { ro.other = 1; return 'written'; });"
                u"t('priv-get', function () { return priv.Get(0).Param1; });"
                u"t('priv-new', function () { return new priv(l); });"
                u"t('both-add', function () { return both.AddLast('b').Success; });"
                u"out.join(' ')"),
            u"pub-get:a pub-length:1 pub-put:1 ro-get:a ro-put:refused priv-get:refused priv-new:refused both-add:true");
}

TEST_F(ObjectScope, PrototypesBuildInstanceScopes) {
  Run(u"var P = new VYRCCObjectScope(VYRList, 'public prototype'); var one = new P(), two = new P(true);"
      u"one.AddLast('x'); ''");
  EXPECT_EQ(FlagsOf(u"P"), 0x14u);
  EXPECT_EQ(FlagsOf(u"one"), 0x24u);
  EXPECT_EQ(Run(u"[one.Length, two.Length, one.Get(0).Param1].join(',')"), u"1,0,x");
  EXPECT_EQ(Run(u"var r = []; try { new one(); r.push('made'); } catch (e) { r.push('refused'); }"
                u"try { new VYRCCObjectScope(); r.push('made'); } catch (e) { r.push('count'); } r.join(',')"),
            u"refused,count");
  // The word must stand alone.
  Run(u"var notP = new VYRCCObjectScope(VYRList, 'public prototyped'); ''");
  EXPECT_EQ(FlagsOf(u"notP"), 0x24u);
}

TEST_F(ObjectScope, TheInitialisationHandlerHearsTheFirstUseOfADeclaredMember) {
  Run(u"var l = new VYRList(); var s = new VYRCCObjectScope(l, 'public'); var told = [];"
      u"window.scope = s; window.handler = function (name, kind, value, scope) {"
      u"  told.push([name, kind, value, scope === s].join('/')); }; ''");
  VARIANT held, handler;
  VariantInit(&held);
  VariantInit(&handler);
  ASSERT_EQ(document->engine->ExecScript(u"scope", u"JScript", &held), S_OK);
  ASSERT_EQ(document->engine->ExecScript(u"handler", u"JScript", &handler), S_OK);
  CVYRDispatchEx* scope = VariantToVYRDispatchEx(held);
  ASSERT_NE(scope, nullptr);
  // The owner sets the handler (a page's own calls through a scope count as outside ones, and
  // the scope's own members are private).
  EXPECT_EQ(Run(u"var r; try { s.OnInitialize = handler; r = 'set'; } catch (e) { r = 'refused'; } r"), u"refused");
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS one{&handler, &put, 1, 1};
  EXPECT_EQ(ScopeMembersInvoke(scope, VYRDISPID_ONINITIALIZE, DISPATCH_PROPERTYPUT, &one, nullptr), S_OK);
  VARIANT declaration;
  VariantFromString(&declaration, "public");
  EXPECT_EQ(DefineScopeMember(scope, u"AddLast", declaration), 1);
  VariantClear(&declaration);
  // Told once, for the declared member only. (The page reads a member before it calls it, so
  // the first use is that read.)
  EXPECT_EQ(Run(u"s.AddLast('x'); s.AddLast('y'); s.Get(0); told.join(' ')"), u"AddLast/get//true");
  scope->Release();
  VariantClear(&held);
  VariantClear(&handler);
}

TEST_F(ObjectScope, WrappingNothingAnswersNothing) {
  EXPECT_EQ(VYRCCObjectScopeWrap(nullptr, document->window), nullptr);
  Run(u"var empty = new VYRCCObjectScope(5); ''");
  EXPECT_EQ(FlagsOf(u"empty"), 0u);
  EXPECT_EQ(Run(u"typeof empty.Length"), u"undefined");
}

}  // namespace

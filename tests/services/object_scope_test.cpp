// "VYRCCObjectScope" from real page script, around a list: what the declaration text lets the
// owner container's page and another container's page do, friends and trusted containers,
// instances of a prototype, the first-use notice of a declared member, and scopes that wrap
// nothing.
#include <gtest/gtest.h>

#include "core/runtime/variants.h"
#include "script/objects/list_object.h"
#include "script/scope_access.h"
#include "script_test_util.h"
#include "page_caller.h"
#include "services/object_scope.h"
#include "services/scope_members.h"

namespace {

using vyr::package::script_test::Document;

using vyr::services::testing::GivePageSite;

// The scopes are made by the page of one container (the owner); a page of another container
// reaches them too. Both pages call with their container's site.
class ObjectScope : public ::testing::Test {
 protected:
  ObjectScope() {
    VYRListRegisterScriptClasses();
    VYRCCObjectScopeRegisterScriptClass();
    document = std::make_unique<Document>();
    other = std::make_unique<Document>();
    GivePageSite(document->engine.get(), document->container);
    GivePageSite(other->engine.get(), other->container);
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
  // Hands the owner page's values of these names to the other page under the same names.
  void Share(std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(document->engine->ExecScript(name, u"JScript", &v), S_OK);
      other->engine->SetGlobal(name, v);
      VariantClear(&v);
    }
  }
  std::unique_ptr<Document> document;
  std::unique_ptr<Document> other;
};

// Runs each probe in a page and lists what it gave, or "refused".
constexpr const char16_t kProbes[] =
    u"var out = [];"
    u"function t(name, f) { try { out.push(name + ':' + f()); } catch (e) { out.push(name + ':refused'); } }"
    u"t('pub-get', function () { return pub.Get(0).Param1; });"
    u"t('pub-put', function () { pub.note = 1; return l.note; });"
    u"t('ro-get', function () { return ro.Get(0).Param1; });"
    u"t('ro-put', function () { ro.other = 1; return 'written'; });"
    u"t('priv-get', function () { return priv.Get(0).Param1; });"
    u"t('privro-get', function () { return privro.Get(0).Param1; });"
    u"t('privro-put', function () { privro.more = 1; return 'written'; });"
    u"t('priv-new', function () { return new priv(l); });"
    u"t('both-add', function () { return both.AddLast('b').Success; });"
    u"out.join(' ')";

// Private members are for the owner container's own pages, public ones for every other page,
// each with its read-only variant.
TEST_F(ObjectScope, DeclarationTextDecidesWhoMayCallWhat) {
  Run(u"var l = new VYRList(); l.AddLast('a');"
      u"var pub = new VYRCCObjectScope(l, 'public'), ro = new VYRCCObjectScope(l, 'public r'),"
      u"    priv = new VYRCCObjectScope(l), privro = new VYRCCObjectScope(l, 'private r'),"
      u"    both = new VYRCCObjectScope(l, 'private public'); ''");
  struct Case {
    const char16_t* scope;
    uint32_t flags;
  } flags[] = {{u"pub", 0x24}, {u"ro", 0x2C}, {u"priv", 0x21}, {u"privro", 0x23}, {u"both", 0x25}};
  for (const Case& c : flags) EXPECT_EQ(FlagsOf(c.scope), c.flags);
  Share({u"l", u"pub", u"ro", u"priv", u"privro", u"both"});
  EXPECT_EQ(Run(kProbes), u"pub-get:refused pub-put:refused ro-get:refused ro-put:refused priv-get:a privro-get:a "
                          u"privro-put:refused priv-new:refused both-add:true");
  EXPECT_EQ(other->Run(kProbes), u"pub-get:a pub-put:1 ro-get:a ro-put:refused priv-get:refused privro-get:refused "
                                 u"privro-put:refused priv-new:refused both-add:true");
}

// A friend of the scope, or a trusted container, counts as the owner's own; a page whose engine
// names no caller reaches nothing.
TEST_F(ObjectScope, FriendsAndTrustedContainersAreInsideAndNoCallerIsNobody) {
  VYRIBCInstall();
  Run(u"var l = new VYRList(); l.AddLast('a'); var priv = new VYRCCObjectScope(l); ''");
  Share({u"priv"});
  const std::u16string probe = u"var r; try { r = priv.Get(0).Param1; } catch (e) { r = 'refused'; } r";
  EXPECT_EQ(other->Run(probe), u"refused");
  other->container->flags |= VYRCONTAINER_TRUSTED;
  EXPECT_EQ(other->Run(probe), u"a");
  other->container->flags &= ~VYRCONTAINER_TRUSTED;
  // The owner names the other container a friend through the scope's own "Define".
  IDispatch* otherIbc = VYRCreateIBCObject(other->container);
  VARIANT held;
  VariantFromDispatch(&held, otherIbc);
  document->engine->SetGlobal(u"otherIbc", held);
  VariantClear(&held);
  otherIbc->Release();
  EXPECT_EQ(other->Run(u"var r; try { r = priv.Define('#friend', 0); } catch (e) { r = 'refused'; } r"), u"refused");
  EXPECT_EQ(Run(u"priv.Define('#friend', otherIbc) + ''"), u"true");
  EXPECT_EQ(other->Run(probe), u"a");
  other->engine->SetCaller(nullptr);
  EXPECT_EQ(other->Run(probe), u"refused");
}

TEST_F(ObjectScope, PrototypesBuildInstanceScopes) {
  Run(u"var P = new VYRCCObjectScope(VYRList, 'private public prototype'); var one = new P(), two = new P(true);"
      u"one.AddLast('x'); ''");
  EXPECT_EQ(FlagsOf(u"P"), 0x15u);
  EXPECT_EQ(FlagsOf(u"one"), 0x25u);
  EXPECT_EQ(Run(u"[one.Length, two.Length, one.Get(0).Param1].join(',')"), u"1,0,x");
  EXPECT_EQ(Run(u"var r = []; try { new one(); r.push('made'); } catch (e) { r.push('refused'); }"
                u"try { new VYRCCObjectScope(); r.push('made'); } catch (e) { r.push('count'); } r.join(',')"),
            u"refused,count");
  // The word must stand alone.
  Run(u"var notP = new VYRCCObjectScope(VYRList, 'public prototyped'); ''");
  EXPECT_EQ(FlagsOf(u"notP"), 0x24u);
  // Only a page names who builds: without a caller no instance is made.
  document->engine->SetCaller(nullptr);
  EXPECT_EQ(Run(u"var r; try { new P(); r = 'made'; } catch (e) { r = 'refused'; } r"), u"refused");
}

TEST_F(ObjectScope, TheInitialisationHandlerHearsTheFirstUseOfADeclaredMember) {
  Run(u"var l = new VYRList(); var s = new VYRCCObjectScope(l, 'private public r'); var told = [];"
      u"var handler = function (name, kind, value, scope) { told.push([name, kind, value, scope === s].join('/')); };"
      u"''");
  Share({u"s", u"handler"});
  // The scope's own members are the owner's: another container's page can neither set the
  // handler nor declare members; the owner's page does both through the scope.
  EXPECT_EQ(other->Run(u"var r = []; try { s.OnInitialize = handler; r.push('set'); } catch (e) { r.push('refused'); }"
                       u"try { s.Define('AddLast', 'public'); r.push('defined'); } catch (e) { r.push('refused'); }"
                       u"r.join(',')"),
            u"refused,refused");
  EXPECT_EQ(Run(u"s.OnInitialize = handler; s.Define('AddLast', 'private public') + ''"), u"true");
  // Told once, for the declared member only. (The page reads a member before it calls it, so
  // the first use is that read.)
  EXPECT_EQ(Run(u"s.AddLast('x'); s.AddLast('y'); s.Get(0); told.join(' ')"), u"AddLast/get//true");
  EXPECT_EQ(other->Run(u"s.AddLast('z'); s.Length + ''"), u"3");
  EXPECT_EQ(Run(u"told.length + ''"), u"1");
}

TEST_F(ObjectScope, WrappingNothingAnswersNothing) {
  EXPECT_EQ(VYRCCObjectScopeWrap(nullptr, document->window), nullptr);
  Run(u"var empty = new VYRCCObjectScope(5); ''");
  EXPECT_EQ(FlagsOf(u"empty"), 0u);
  EXPECT_EQ(Run(u"typeof empty.Length"), u"undefined");
}

}  // namespace

// CVYRDispatchEx: the one automation class behind every object that script sees. Its
// behaviour comes from a property handler (names to DISPIDs) and a method handler (calls,
// reads, writes, and the all-null construction and destruction calls), plus the members every
// object shares. Objects are named across threads by 32-bit registry ids, never addresses.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"
#include "script/member_table.h"

// Object flags.
constexpr DWORD DEXF_NAMED = 0x1;
constexpr DWORD DEXF_ORDERED = 0x10;
constexpr DWORD DEXF_STATUS = 0x10000;
constexpr DWORD DEXF_NO_DEFINE = 0x20000;
constexpr DWORD DEXF_RAW = 0x40000;
constexpr DWORD DEXF_NO_AMBIENT = 0x80000;

// Lifecycle bits read by a method handler during its all-null call.
constexpr DWORD DEXS_CONSTRUCTING = 1;
constexpr DWORD DEXS_DESTROYING = 2;

// Built-in member DISPIDs.
constexpr DISPID VYRDISPID_DEFINE = 0x800001;
constexpr DISPID VYRDISPID_BASED = 0x800002;
constexpr DISPID VYRDISPID_REGISTERINTERFACE = 0x800100;
constexpr DISPID VYRDISPID_REGISTEREVENT = 0x800201;
constexpr DISPID VYRDISPID_ADDEVENTLISTENER = 0x800202;
constexpr DISPID VYRDISPID_REMOVEEVENTLISTENER = 0x800203;
constexpr DISPID VYRDISPID_FIREEVENT = 0x800204;
constexpr DISPID VYRDISPID_ONINITIALIZE = 0x800205;
constexpr DISPID VYRDISPID_ONREADYSTATECHANGE = 0x801000;
constexpr DISPID VYRDISPID_READYSTATE = 0x801010;
constexpr DISPID VYRDISPID_SUCCESS = 0x801100;
constexpr DISPID VYRDISPID_ERROR = 0x801110;
constexpr DISPID VYRDISPID_ERRORCODE = 0x801120;
constexpr DISPID VYRDISPID_SYSTEMERRORCODE = 0x801130;
constexpr DISPID VYRDISPID_ERRORDESCRIPTION = 0x801140;
// The browser's ambient properties.
constexpr DISPID DISPID_AMBIENT_USERAGENT = -5513;
constexpr DISPID DISPID_AMBIENT_DLCONTROL = -5512;
constexpr DISPID DISPID_AMBIENT_SILENT = -5502;
constexpr DISPID DISPID_AMBIENT_OFFLINEIFNOTCONNECTED = -5501;

using VYRPropertyHandler = HRESULT (*)(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex,
                                       DISPID* dispid);
using VYRMethodHandler = HRESULT (*)(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     IServiceProvider* caller);
// Appends every name a class's property handler answers now (for a handler other than
// VYRFindMemberAdapter); see IScriptMemberNames.
using VYRNameLister = HRESULT (*)(CVYRDispatchEx* object, std::vector<std::u16string>* names);

// The process class id: also the private interface id that answers with the object itself.
const CLSID& VYRProcessClassId();

class CVYRDispatchEx final : public IDispatchEx {
 public:
  // Constructs with one reference owned by the caller; the method handler's all-null
  // construction call has run. A null `table` gives the object a table of its own.
  static CVYRDispatchEx* Create(const char16_t* name, HWND owner, VYRPropertyHandler property,
                                VYRMethodHandler method, DWORD flags,
                                MemberTableRef table = nullptr);

  // IUnknown / IDispatch / IDispatchEx
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* error, UINT* argError) override;
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override;
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* error, IServiceProvider* caller) override;
  HRESULT DeleteMemberByName(BSTR name, DWORD grfdex) override;
  HRESULT DeleteMemberByDispID(DISPID id) override;
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override;
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }
  // Objects whose names can be listed (the plain property handler over a table kept by name,
  // or a class with a name lister) also offer IScriptMemberNames, through this part of theirs.
  HRESULT ListMemberNames(std::vector<std::u16string>* names);
  bool MemberNamesListable() const;

  HRESULT CommonInvoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* error, IServiceProvider* caller);
  // A result object whose named values are all set: script receives them as a plain object
  // of its own (IScriptRecord). Set by its maker before the object is first handed out; an
  // ordered or raw object (a row) is no record (see HandAsRow).
  void HandAsRecord() { asRecord_ = true; }
  // A row of a query whose values are all set: script receives a row of its own holding them
  // (IScriptRow), which `layout` (one reference taken) turns into a native row of its own when
  // script hands it to native code. Set by its maker before the object is first handed out.
  void HandAsRow(platform::html::IScriptRowLayout* layout);

  // The object's registry id (never 0 while it lives).
  uint32_t Id() const { return id_; }
  ULONG References() const { return references_.load(); }
  bool HasName(const char16_t* text) const { return hasName && name == text; }
  std::string NameAnsi() const;

  // Status members.
  void SetErrorDescription(std::string_view text);
  std::string ErrorDescription() const;
  // The description as script reads it (up to its first zero byte), into `out`.
  void ErrorDescriptionTo(VARIANT* out) const;

  HWND owner = nullptr;
  std::u16string name;
  bool hasName = false;
  void* payload = nullptr;
  DWORD flags = 0;
  std::atomic<int32_t> success{0};
  std::atomic<uint32_t> errorCode{0};
  std::atomic<uint32_t> systemErrorCode{0};
  std::atomic<uint32_t> lifecycle{0};
  VYRPropertyHandler propertyHandler = nullptr;
  VYRMethodHandler methodHandler = nullptr;
  VYRNameLister nameLister = nullptr;  // set before the object is first handed out
  // The members a page from the network may still call (the container object's version);
  // null: none. Set before the object is first handed out.
  bool (*publicMember)(DISPID id) = nullptr;
  std::atomic<DWORD> readyStateCookie{0};
  std::atomic<uint32_t> readyState{0};
  MemberTableRef table;

 private:
  CVYRDispatchEx() = default;
  ~CVYRDispatchEx() override = default;

  class MemberNames final : public platform::html::IScriptMemberNames {
   public:
    explicit MemberNames(CVYRDispatchEx* outer) : outer_(outer) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return outer_->QueryInterface(iid, object); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT ListMemberNames(std::vector<std::u16string>* names) override { return outer_->ListMemberNames(names); }

   private:
    CVYRDispatchEx* outer_;
  };

  class Record final : public platform::html::IScriptRecord {
   public:
    explicit Record(CVYRDispatchEx* outer) : outer_(outer) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return outer_->QueryInterface(iid, object); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT ReadRecord(platform::html::ScriptRecordSink* sink) override;

   private:
    CVYRDispatchEx* outer_;
  };

  class Row final : public platform::html::IScriptRow {
   public:
    explicit Row(CVYRDispatchEx* outer) : outer_(outer) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return outer_->QueryInterface(iid, object); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT ReadRow(platform::html::ScriptRowSink* sink) override;

   private:
    CVYRDispatchEx* outer_;
  };

  MemberNames memberNames_{this};
  Record record_{this};
  Row row_{this};
  platform::html::IScriptRowLayout* rowLayout_ = nullptr;
  bool asRecord_ = false;
  std::atomic<ULONG> references_{0};
  uint32_t id_ = 0;
  mutable std::mutex descriptionLock_;
  std::string errorDescription_;
};

// A CVYRDispatchEx behind an interface (one reference added), or null.
CVYRDispatchEx* QueryVYRDispatchEx(IUnknown* object);
CVYRDispatchEx* VariantToVYRDispatchEx(const VARIANT& value);
bool VYRDispatchExHasName(const CVYRDispatchEx* object, const char16_t* name);
bool VariantIsVYRObject(const VARIANT& value, const char16_t* name);
// The live object of a registry id (one reference added), or null.
CVYRDispatchEx* VYRDispatchExFromId(uint32_t id);
size_t VYRLiveObjectCount();

// Bare objects for unmarshalling: an outer object is refused unless IID_IUnknown is asked.
class CVYRDispatchExClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;
  static LONG ServerLocks();

 private:
  std::atomic<ULONG> references_{1};
};

// ---- common members (built-in members and status) ----
int VYRSetReadyState(uint32_t state, CVYRDispatchEx* object, uint32_t data);
int RegisterEventMembers(CVYRDispatchEx* object);
int RegisterInterfaceMember(CVYRDispatchEx* object);
constexpr const char16_t kAmbientUserAgent[] = u"" VYR_BROWSER_USER_AGENT;

// The UDP port reservation method: [0, token] for a bound port of the range, [104] when the
// range has none free, separate reservations for separate calls, and argument checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "script/dispatch_ex.h"
#include "services/sockets/udp_port_group.h"
#include "services/udp_port_methods.h"

namespace {

// A port of the loopback interface that is free now, with a socket of ours holding it.
int BindSomePort(int* fd) {
  *fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one and
  // getsockname reads back which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Invokes the method once on a temporary object and returns the numbers of its array result. A
// result that is not an array of VARIANTs gives an empty vector, so the callers' size checks also
// catch a failed call.
std::vector<uint32_t> Call(int first, int last, bool even, bool reuse, HRESULT* hr = nullptr) {
  VARIANT args[4];
  VariantFromBool(&args[0], reuse);  // last argument first
  VariantFromBool(&args[1], even);
  VariantFromLong(&args[2], last);
  VariantFromLong(&args[3], first);
  DISPPARAMS params{args, nullptr, 4, 0};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  const HRESULT rc = VYRCCUDPPortMethodsInvoke(object, VYRCC_GETVALIDUDPPORT, 0, DISPATCH_METHOD, &params, &result,
                                               nullptr, nullptr);
  object->Release();
  if (hr) *hr = rc;
  std::vector<uint32_t> out;
  if (result.vt == (VT_ARRAY | VT_VARIANT)) {
    // Starting at -1 makes the loop run zero times if the upper bound cannot be read.
    LONG high = -1;
    SafeArrayGetUBound(result.parray, 1, &high);
    for (LONG i = 0; i <= high; ++i) {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(result.parray, &i, &item);
      out.push_back(static_cast<uint32_t>(VariantToInteger(item)));
      VariantClear(&item);
    }
  }
  VariantClear(&result);
  return out;
}

TEST(UDPPortMethods, ReservesFreePortsAndRefusesATakenRange) {
  int holder = -1;
  const int taken = BindSomePort(&holder);
  // First and last are the same held port, so the range has no other candidate and the answer is
  // the single element 104.
  EXPECT_EQ(Call(taken, taken, false, false), std::vector<uint32_t>{104});
  close(holder);

  // Neither reservation is taken back before the second call, so the same range must yield another
  // token and another port.
  const std::vector<uint32_t> a = Call(41000, 41100, false, false);
  const std::vector<uint32_t> b = Call(41000, 41100, false, false);
  // These stop the test on a wrong size, because elements 0 and 1 are read below.
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0], 0u);
  EXPECT_NE(a[1], b[1]);
  // Element 1 is a token, not a port number; the port has to be looked up from it.
  const int portA = VYRUDPPortReservationPort(a[1]), portB = VYRUDPPortReservationPort(b[1]);
  EXPECT_GE(portA, 41000);
  EXPECT_LE(portB, 41100);
  EXPECT_NE(portA, portB);
  // Even ports only when asked.
  const std::vector<uint32_t> even = Call(41001, 41101, true, false);
  // Both ends of the range, 41001 and 41101, are odd, so handing back either bound would fail the
  // parity check.
  ASSERT_EQ(even.size(), 2u);
  EXPECT_EQ(VYRUDPPortReservationPort(even[1]) % 2, 0);
  for (uint32_t token : {a[1], b[1], even[1]}) VYRTakeUDPPortReservation(token);
}

TEST(UDPPortMethods, ArgumentsAndCallForms) {
  HRESULT hr = S_OK;
  VARIANT one;
  VariantFromLong(&one, 1);
  DISPPARAMS params{&one, nullptr, 1, 0};
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  // One argument instead of four, with the right id and call form, gets as far as the count check.
  EXPECT_EQ(VYRCCUDPPortMethodsInvoke(object, VYRCC_GETVALIDUDPPORT, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                      nullptr),
            DISP_E_BADPARAMCOUNT);
  // The count is still wrong here, yet the answer is member not found: the call form is judged
  // before the arguments.
  EXPECT_EQ(VYRCCUDPPortMethodsInvoke(object, VYRCC_GETVALIDUDPPORT, 0, DISPATCH_PROPERTYGET, &params, nullptr,
                                      nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Likewise an id that this handler does not answer is turned down before its arguments are
  // counted.
  EXPECT_EQ(VYRCCUDPPortMethodsInvoke(object, 1083, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  object->Release();
  (void)hr;
}

}  // namespace

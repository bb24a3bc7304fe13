// The STUN client (RFC 3489 Binding Requests) and the NAT type test of an account's first
// connection. Answers count only when they come from the address the request went to and
// carry the request's whole 16-byte transaction id.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct STUNAddress {
  uint16_t Port = 0;     // host order
  uint32_t Address = 0;  // host order
};

struct STUNAddressValue {
  uint8_t Pad = 0;
  uint8_t Family = 0;
  uint16_t Port = 0;
  uint32_t Address = 0;  // host order
};

struct STUNMessage {
  uint16_t Type = 0;
  uint16_t Length = 0;
  uint8_t Id[16] = {};
  bool HasMappedAddress = false;
  STUNAddressValue MappedAddress;
  bool HasResponseAddress = false;
  STUNAddressValue ResponseAddress;
  bool HasChangeRequest = false;
  uint32_t ChangeRequest = 0;
  bool HasSourceAddress = false;
  STUNAddressValue SourceAddress;
  bool HasChangedAddress = false;
  STUNAddressValue ChangedAddress;
  bool HasUserName = false;
  char UserName[256] = {};
  uint32_t UserNameLength = 0;
  bool HasPassword = false;
  char Password[256] = {};
  uint32_t PasswordLength = 0;
  bool HasMessageIntegrity = false;
  uint8_t MessageIntegrity[20] = {};
  bool HasErrorCode = false;
  uint16_t ErrorPad = 0;
  uint8_t ErrorClass = 0;
  uint8_t ErrorNumber = 0;
  char ErrorReason[258] = {};
  uint32_t ErrorReasonLength = 0;
  bool HasUnknownAttributes = false;
  uint16_t UnknownAttributes[8] = {};
  uint32_t UnknownAttributeCount = 0;
  bool HasReflectedFrom = false;
  STUNAddressValue ReflectedFrom;
  bool HasXorMappedAddress = false;
  STUNAddressValue XorMappedAddress;
  bool XorOnly = false;
  bool HasServerName = false;
  char ServerName[256] = {};
  uint32_t ServerNameLength = 0;
  bool HasSecondaryAddress = false;
  STUNAddressValue SecondaryAddress;
};

void STUNInitBindingRequest(STUNMessage& message, const std::string& userName, bool changePort, bool changeIP,
                            int testNumber);
// Encoded length (0 when the buffer is too small).
size_t STUNEncodeMessage(const STUNMessage& message, uint8_t* out, size_t size, const std::string& password);
bool STUNParseMessage(size_t length, const uint8_t* bytes, STUNMessage& message);
bool STUNParseServerName(const std::string& text, STUNAddress* server);
// NAT type (1, 2, 3, 8, 9, 10, 11, 13). `mapped` gets the mapping of test 1.
int STUNTestNATType(STUNAddress* mapped, const STUNAddress& server, bool* portPreserved, bool* hairpin, int localPort);
// NAT bits, or 0 when the server text yields no address.
uint32_t STUNGetPublicAddress(const std::string& server, std::string* publicAddress);
// The random source of the local test port (tests make it fixed).
void STUNSetPortChooser(std::function<int()> chooser);

// Listing a package while it inflates: the same entries as the whole-body reader for every
// layer combination, every cut or garbled body refused, and the expansion limit kept.
#include <gtest/gtest.h>

#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;

const char kKey[] = "0123456789abcdef0123456789abcdef";

// A package with a folder, an empty file, a small one and a large compressible one.
Bytes BuildSample(uint32_t flags, size_t largeSize) {
  PackageHandle p = PackageObjectNew(PKG_MODE_MULTI, flags);
  p->keyText = kKey;
  p->customText = "walk";
  const Bytes small = {'h', 'e', 'l', 'l', 'o'};
  const Bytes large(largeSize, 'z');
  EXPECT_TRUE(VYRPackageAddFolderEntry(p.get(), "\\img"));
  EXPECT_TRUE(VYRPackageAddData(p.get(), "\\img\\empty.txt", "1", nullptr, 0));
  EXPECT_TRUE(VYRPackageAddData(p.get(), "\\hello.txt", "1", small.data(), 5));
  EXPECT_TRUE(VYRPackageAddData(p.get(), "\\big.bin", "1", large.data(), static_cast<uint32_t>(large.size())));
  Bytes image;
  EXPECT_TRUE(VYRPackageBuildImage(p.get(), &image));
  return image;
}

// The entries as the whole-body reader sees them.
std::vector<PackageEntryInfo> ReadWhole(const Bytes& image) {
  std::vector<PackageEntryInfo> out;
  PackageHandle p = VYRPackageOpenImage(image.data(), image.size(), kKey, "whole");
  if (!p) return out;
  const bool tagged = p->header.flags & PKG_TAGGED;
  p->cursor = 0;
  while (p->cursor < p->Size()) {
    char tag[3];
    if (tagged) EXPECT_TRUE(VYRPackageReadFile(tag, 3, p.get()));
    PackageEntryInfo e;
    EXPECT_TRUE(VYRPackageReadRelativePath(p.get(), &e.path, &e.type));
    if (e.type == '1') EXPECT_TRUE(VYRPackageSkipEntryData(p.get(), &e.length, p->header.flags));
    if (tagged) EXPECT_TRUE(VYRPackageReadFile(tag, 3, p.get()));
    out.push_back(e);
  }
  return out;
}

std::string Describe(const std::vector<PackageEntryInfo>& entries) {
  std::string s;
  for (const auto& e : entries) s += std::string(1, e.type) + " " + std::to_string(e.length) + " " + e.path + "\n";
  return s;
}

TEST(PackageWalk, ListsWhatTheWholeReaderReadsForEveryLayer) {
  const uint32_t kFlags[] = {0,
                             PKG_TAGGED,
                             PKG_COMPRESSED,
                             PKG_COMPRESSED | PKG_TAGGED,
                             PKG_ENCRYPTED | PKG_TAGGED,
                             PKG_ENCRYPTED | PKG_COMPRESSED | PKG_TAGGED};
  for (uint32_t flags : kFlags) {
    SCOPED_TRACE(flags);
    // Larger than the inflate window, so entries cross its edges.
    const Bytes image = BuildSample(flags, 300 * 1024 + 7);
    std::vector<PackageEntryInfo> walked;
    VYRPackageHeader header;
    std::string custom;
    ASSERT_TRUE(VYRPackageWalkImage(image.data(), image.size(), kKey, "walk", &header, &custom, &walked));
    EXPECT_EQ(custom, "walk");
    EXPECT_EQ(header.flags & 0xF, flags);
    const std::vector<PackageEntryInfo> whole = ReadWhole(image);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(Describe(walked), Describe(whole));
  }
}

TEST(PackageWalk, CutOrGarbledBodiesAreRefused) {
  const Bytes image = BuildSample(PKG_COMPRESSED | PKG_TAGGED, 4096);
  // Every cut of a compressed body breaks the stream or the list.
  for (size_t keep = kPackageHeaderSize; keep < image.size(); ++keep) {
    std::vector<PackageEntryInfo> walked;
    EXPECT_FALSE(VYRPackageWalkImage(image.data(), keep, kKey, "cut", nullptr, nullptr, &walked)) << keep;
  }
  Bytes garbled = image;
  for (size_t i = kPackageHeaderSize + 8; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
  LogCapture log;
  std::vector<PackageEntryInfo> walked;
  EXPECT_FALSE(VYRPackageWalkImage(garbled.data(), garbled.size(), kKey, "garbled", nullptr, nullptr, &walked));
  EXPECT_TRUE(log.Contains("Unable to decompress")) << log.All();
  // A plain tagged body cut inside its last entry.
  const Bytes plain = BuildSample(PKG_TAGGED, 64);
  EXPECT_FALSE(VYRPackageWalkImage(plain.data(), plain.size() - 9, kKey, "cut", nullptr, nullptr, &walked));
  // The wrong key is refused at the header.
  const Bytes enciphered = BuildSample(PKG_ENCRYPTED, 8);
  EXPECT_FALSE(VYRPackageWalkImage(enciphered.data(), enciphered.size(), "ffffffffffffffffffffffffffffffff", "key",
                                   nullptr, nullptr, &walked));
}

TEST(PackageWalk, TheExpansionLimitHolds) {
  const Bytes image = BuildSample(PKG_COMPRESSED | PKG_TAGGED, 2u << 20);
  VYRPackageSetExpansionLimits({1u << 20, 100000, 1024});
  LogCapture log;
  std::vector<PackageEntryInfo> walked;
  EXPECT_FALSE(VYRPackageWalkImage(image.data(), image.size(), kKey, "big", nullptr, nullptr, &walked));
  EXPECT_TRUE(log.Contains("Invalid size")) << log.All();
  VYRPackageSetExpansionLimits(PackageExpansionLimits());
  EXPECT_TRUE(VYRPackageWalkImage(image.data(), image.size(), kKey, "big", nullptr, nullptr, &walked));
}

}  // namespace
}  // namespace vyr::package

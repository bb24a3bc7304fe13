// Datagrams written as a classic pcap file (IPv4 and UDP between 127.0.0.1 ports, raw IP link
// type) for checks by a real dissector, and the shell runner the dissector checks use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

struct PcapDatagram {
  uint16_t from = 0;  // UDP source port
  uint16_t to = 0;    // UDP destination port
  std::vector<uint8_t> payload;
};

// Writes the datagrams in order, `stepMs` apart, with a correct IPv4 header checksum (the UDP
// checksum is 0: none). The file header is in host byte order, as readers expect.
inline bool WriteUdpPcap(const std::string& path, const std::vector<PcapDatagram>& datagrams, uint32_t stepMs = 20) {
  std::ofstream f(path, std::ios::binary);
  auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  put32(0xa1b2c3d4);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(65535);
  put32(101);  // raw IP
  uint32_t ms = 0;
  for (const PcapDatagram& d : datagrams) {
    std::vector<uint8_t> ip(28 + d.payload.size());
    const uint16_t total = static_cast<uint16_t>(ip.size());
    const uint16_t udpLength = static_cast<uint16_t>(8 + d.payload.size());
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>(total >> 8), ip[3] = static_cast<uint8_t>(total);
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64, ip[9] = 17;
    ip[12] = 127, ip[15] = 1, ip[16] = 127, ip[19] = 1;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8), ip[11] = static_cast<uint8_t>(~sum);
    ip[20] = static_cast<uint8_t>(d.from >> 8), ip[21] = static_cast<uint8_t>(d.from);
    ip[22] = static_cast<uint8_t>(d.to >> 8), ip[23] = static_cast<uint8_t>(d.to);
    ip[24] = static_cast<uint8_t>(udpLength >> 8), ip[25] = static_cast<uint8_t>(udpLength);
    std::copy(d.payload.begin(), d.payload.end(), ip.begin() + 28);
    put32(ms / 1000);
    put32((ms % 1000) * 1000);
    put32(static_cast<uint32_t>(ip.size()));
    put32(static_cast<uint32_t>(ip.size()));
    f.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
    ms += stepMs;
  }
  return static_cast<bool>(f);
}

// The payloads as datagrams of one flow, from port `from` to port `to`.
inline bool WriteUdpPcap(const std::string& path, const std::vector<std::vector<uint8_t>>& payloads, uint16_t from,
                         uint16_t to, uint32_t stepMs = 20) {
  std::vector<PcapDatagram> datagrams;
  datagrams.reserve(payloads.size());
  for (const auto& p : payloads) datagrams.push_back({from, to, p});
  return WriteUdpPcap(path, datagrams, stepMs);
}

// Runs a shell command line and returns what it wrote to standard output.
inline std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  pclose(p);
  return output;
}

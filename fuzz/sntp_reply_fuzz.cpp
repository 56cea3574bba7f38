// A server's reply as the SNTP client handles it. The first 17 bytes choose
// the request's transmit time and the local send and receive times; the rest
// is the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "sntp/packet.h"

namespace {

uint64_t Take64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvorn::sntp;
  if (size < 17) return 0;
  const NtpTime t1 = Take64(data);
  const NtpTime t4 = Take64(data + 8);
  const bool echo = data[16] & 1;
  const std::span<const uint8_t> reply(data + 17, size - 17);

  // Mostly let the reply echo the request, else the origin check stops it.
  NtpTime origin = t1;
  if (echo && reply.size() >= kHeaderSize) origin = Take64(reply.data() + 24);

  if (reply.size() >= kHeaderSize) {
    const auto round = EncodeHeader(DecodeHeader(reply));
    if (std::memcmp(round.data(), reply.data(), kHeaderSize) != 0) std::abort();
  }
  const auto r = ParseReply(reply, origin, t1, t4);
  if (r) (void)r->Validate();
  return 0;
}

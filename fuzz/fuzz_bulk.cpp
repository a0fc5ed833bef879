// SPDX-License-Identifier: MIT
// Fuzz target: the bulk path against the plain per-character path.
//
// Two comparisons on the same bytes. First every kernel of the kernel
// table that this CPU can run, in both byte orders, against the scalar
// reference, every kernel's illegal_fn against take_scalar, and every
// restore kernel against the restore reference: the same progress and the
// same bytes in the whole output block. Then whole
// conversion calls: for each such kernel a private copy
// of the fuzz-built module loaded with ICV_KERNEL naming it, against a
// build whose bulk path converts nothing (plain_path.cpp); every call of
// the same sequence must give the same result, errno, positions and bytes.
//
// Input layout: a behaviour word (4 bytes), a byte choosing the two stop
// values (low four bits) and the escapes planted into the input (high four
// bits), a byte of offsets that misalign the buffers, the raw stop values
// (4 bytes), a byte of output room for the kernels, a byte giving the
// number of room entries for the call sequence and those entries, then the
// UCS-4 input. Planted escapes are written in the byte order each
// comparison reads, every few characters, so that restore options meet
// tags at every offset of the kernels' blocks and of the calls.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "simd/bulk.h"
#include "simd/restore.h"
#include "fuzz_support.h"
#include "icv_module.h"

namespace {

using icv::fuzz::Block;
using icv::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t CANARY = 0xA5;

struct Api {
  std::string kernel;
  icv::open_attr_fn open_attr = nullptr;
  icv::close_fn close = nullptr;
  icv::iconv_fn iconv = nullptr;
};

Api load(const std::string& path, const std::string& kernel) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::abort();
  }
  Api a;
  a.kernel = kernel;
  a.open_attr = reinterpret_cast<icv::open_attr_fn>(dlsym(h, "_icv_open_attr"));
  a.close = reinterpret_cast<icv::close_fn>(dlsym(h, "_icv_close"));
  a.iconv = reinterpret_cast<icv::iconv_fn>(dlsym(h, "_icv_iconv"));
  require(a.open_attr && a.close && a.iconv, "module lacks an entry point");
  // The plain-path build must export exactly what the real module does.
  for (const char* name : {"_lib_version", "_icv_open", "_icv_iconvctl", "_icv_flag_action",
                           "_icv_iconvstr", "_icv_ciconvstr", "_icv_restore_hex",
                           "_icv_ucs_restore_hex"}) {
    require(dlsym(h, name) != nullptr, "module lacks an exported name");
  }
  return a;
}

Api g_plain;
std::vector<Api> g_bulk;

void load_modules() {
  g_plain = load(ICV_FUZZ_PLAIN_MODULE, "plain");
  // One private copy per kernel: the kernel is chosen when a copy is loaded.
  char dir_template[] = "/tmp/icv-fuzz-bulk-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  require(dir != nullptr, "cannot make a scratch directory");
  for (std::size_t i = 0; i < icv::bulk::KERNEL_COUNT; ++i) {
    const icv::bulk::KernelInfo k = icv::bulk::kernel_info(i);
    if (!k.supported()) continue;
    const std::string copy = std::string(dir) + "/" + k.name + ".so";
    std::filesystem::copy_file(ICV_FUZZ_BULK_MODULE, copy);
    setenv("ICV_KERNEL", k.name, 1);
    g_bulk.push_back(load(copy, k.name));
    unsetenv("ICV_KERNEL");
    std::filesystem::remove(copy);  // the mapping stays
  }
  std::filesystem::remove(dir);
}

std::uint32_t stop_value(std::uint8_t choice, std::uint32_t raw) {
  switch (choice & 3) {
    case 0: return icv::bulk::NO_STOP;
    case 1: return 'I';
    case 2: return 'N';
    default: return raw;
  }
}

template <bool LittleEndian>
void compare_kernels(const Bytes& input, std::size_t in_off, std::size_t out_off,
                     std::size_t room, std::uint32_t stop_a, std::uint32_t stop_b) {
  Block in(in_off + input.size());
  if (!input.empty()) std::memcpy(in.data + in_off, input.data(), input.size());
  Block want(out_off + room);
  std::memset(want.data, CANARY, want.size);
  const icv::bulk::Progress ref = icv::bulk::scalar<LittleEndian>(
      in.data + in_off, input.size(), want.data + out_off, room, stop_a, stop_b);
  require(ref.in_bytes % 4 == 0 && ref.in_bytes <= input.size() && ref.out_bytes <= room,
          "scalar reference out of bounds");
  for (std::size_t i = 0; i < icv::bulk::KERNEL_COUNT; ++i) {
    const icv::bulk::KernelInfo k = icv::bulk::kernel_info(i);
    if (!k.supported()) continue;
    Block got(out_off + room);
    std::memset(got.data, CANARY, got.size);
    const icv::bulk::Progress p = (LittleEndian ? k.le : k.be)(
        in.data + in_off, input.size(), got.data + out_off, room, stop_a, stop_b);
    if (p.in_bytes != ref.in_bytes || p.out_bytes != ref.out_bytes ||
        std::memcmp(got.data, want.data, got.size) != 0) {
      std::fprintf(stderr, "kernel %s (%s) differs from scalar: in %zu/%zu out %zu/%zu\n",
                   k.name, LittleEndian ? "le" : "be", p.in_bytes, ref.in_bytes,
                   p.out_bytes, ref.out_bytes);
      std::abort();
    }
  }
}

// Every kernel's illegal_fn this CPU can run against take_scalar: it stops
// at or before the reference, with the same bytes and nothing past them
// written, and take_scalar from there ends where the reference does, with
// the same bytes and count.
template <bool LittleEndian>
void compare_take(const Bytes& input, std::size_t in_off, std::size_t out_off, std::size_t room,
                  icv::bulk::IllegalUnits rule) {
  Block in(in_off + input.size());
  if (!input.empty()) std::memcpy(in.data + in_off, input.data(), input.size());
  Block want(out_off + room);
  std::memset(want.data, CANARY, want.size);
  std::size_t want_replaced = 0;
  const icv::bulk::Progress ref = icv::bulk::take_scalar<LittleEndian>(
      in.data + in_off, input.size(), want.data + out_off, room, rule, &want_replaced);
  for (std::size_t i = 0; i < icv::bulk::KERNEL_COUNT; ++i) {
    const icv::bulk::KernelInfo k = icv::bulk::kernel_info(i);
    if (!k.supported()) continue;
    Block got(out_off + room);
    std::memset(got.data, CANARY, got.size);
    std::size_t replaced = 0;
    const icv::bulk::Progress p = (LittleEndian ? k.take_le : k.take_be)(
        in.data + in_off, input.size(), got.data + out_off, room, rule, &replaced);
    bool same = p.in_bytes <= ref.in_bytes && p.out_bytes <= ref.out_bytes &&
                std::memcmp(got.data, want.data, out_off + p.out_bytes) == 0;
    for (std::size_t b = out_off + p.out_bytes; same && b < got.size; ++b) same = got.data[b] == CANARY;
    if (same) {
      const icv::bulk::Progress rest = icv::bulk::take_scalar<LittleEndian>(
          in.data + in_off + p.in_bytes, input.size() - p.in_bytes,
          got.data + out_off + p.out_bytes, room - p.out_bytes, rule, &replaced);
      same = p.in_bytes + rest.in_bytes == ref.in_bytes &&
             p.out_bytes + rest.out_bytes == ref.out_bytes && replaced == want_replaced &&
             std::memcmp(got.data, want.data, got.size) == 0;
    }
    if (!same) {
      std::fprintf(stderr, "kernel %s (%s) takes illegal units unlike scalar: in %zu/%zu out %zu/%zu\n",
                   k.name, LittleEndian ? "le" : "be", p.in_bytes, ref.in_bytes, p.out_bytes,
                   ref.out_bytes);
      std::abort();
    }
  }
}

// Every restore kernel this CPU can run against the restore reference.
template <bool LittleEndian>
void compare_restore(const Bytes& input, std::size_t in_off, std::size_t out_off,
                     std::size_t room, unsigned tags) {
  Block in(in_off + input.size());
  if (!input.empty()) std::memcpy(in.data + in_off, input.data(), input.size());
  Block want(out_off + room);
  std::memset(want.data, CANARY, want.size);
  const icv::bulk::Progress ref = icv::bulk::restore_reference<LittleEndian>(
      in.data + in_off, input.size(), want.data + out_off, room, tags);
  for (std::size_t i = 0; i < icv::bulk::KERNEL_COUNT; ++i) {
    if (!icv::bulk::kernel_info(i).supported()) continue;
    const icv::bulk::RestoreInfo k = icv::bulk::restore_info(i);
    Block got(out_off + room);
    std::memset(got.data, CANARY, got.size);
    const icv::bulk::Progress p = (LittleEndian ? k.le : k.be)(
        in.data + in_off, input.size(), got.data + out_off, room, tags);
    if (p.in_bytes != ref.in_bytes || p.out_bytes != ref.out_bytes ||
        std::memcmp(got.data, want.data, got.size) != 0) {
      std::fprintf(stderr, "restore kernel %s (%s) differs from the reference: in %zu/%zu out %zu/%zu\n",
                   icv::bulk::kernel_info(i).name, LittleEndian ? "le" : "be", p.in_bytes,
                   ref.in_bytes, p.out_bytes, ref.out_bytes);
      std::abort();
    }
  }
}

// The input with escapes written over it: `plan` 0 plants none; otherwise
// its low two bits choose the tags ("IL--", "NI--", or both in turn) and
// its high two bits the spacing, and each tag is followed by two digits
// chosen from the bytes it covers (mostly hexadecimal, sometimes not).
// The first character is left alone, so a byte-order mark stays.
Bytes plant(const Bytes& input, std::uint8_t plan, bool little_endian) {
  Bytes b = input;
  if (plan == 0) return b;
  const std::size_t spacing = 3 + 7 * static_cast<std::size_t>(plan >> 2);
  const char* digits = "0123456789abcdefGz";
  const std::size_t chars = b.size() / 4;
  std::size_t n = 0;
  for (std::size_t at = 1; at + 4 <= chars; at += spacing, ++n) {
    const unsigned kind = (plan & 3) == 3 ? static_cast<unsigned>(n % 2) : (plan & 3) - 1u;
    std::string text = kind == 0 ? "IL--" : "NI--";
    for (std::size_t d = 0; d < 2 && at + 4 + d < chars; ++d) {
      text += digits[b[4 * (at + 4 + d) + 3] % 18];
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
      unsigned char* c = &b[4 * (at + k)];
      const unsigned char be[4] = {0, 0, 0, static_cast<unsigned char>(text[k])};
      for (int x = 0; x < 4; ++x) c[x] = be[little_endian ? 3 - x : x];
    }
  }
  return b;
}

struct Call {
  std::size_t result;
  int err;
  std::size_t consumed;
  Bytes out;
};

// One call sequence on a fresh stream: the whole input with the rooms of
// the plan, resuming after E2BIG, ending at any other failure; then a reset
// and the whole input once more with ample room.
std::vector<Call> sequence(const Api& api, std::int32_t behaviour, const Bytes& input,
                           const Bytes& rooms) {
  std::vector<Call> calls;
  icv::ConversionState* s = api.open_attr(behaviour, nullptr);
  require(s != icv::open_failed(), "open failed");
  Block in(input.data(), input.size());
  std::size_t pos = 0;
  bool grow = false;
  for (std::size_t step = 0; step < 4 * input.size() + rooms.size() + 8; ++step) {
    std::size_t room = rooms.empty() ? 12 * input.size() + 2 : rooms[step % rooms.size()];
    if (grow && room < 64) room = 64;
    Block out(room);
    std::memset(out.data, CANARY, room);
    char* ip = in.chars() + pos;
    std::size_t il = input.size() - pos;
    char* op = out.chars();
    std::size_t ol = room;
    errno = 0;
    Call c{api.iconv(s, &ip, &il, &op, &ol), errno, 0, {}};
    c.consumed = static_cast<std::size_t>(ip - (in.chars() + pos));
    c.out.assign(out.data, out.data + room);  // the whole block, canaries too
    const bool progress = c.consumed != 0 || ol != room;
    pos += c.consumed;
    calls.push_back(std::move(c));
    if (calls.back().result != icv::FAIL_COUNT || calls.back().err != E2BIG) break;
    grow = !progress;
  }
  require(api.iconv(s, nullptr, nullptr, nullptr, nullptr) == 0, "reset failed");
  const std::size_t room = 12 * input.size() + 2;
  Block out(room);
  char* ip = in.chars();
  std::size_t il = input.size();
  char* op = out.chars();
  std::size_t ol = room;
  errno = 0;
  Call c{api.iconv(s, &ip, &il, &op, &ol), errno, input.size() - il, {}};
  c.out.assign(out.data, out.data + (room - ol));
  calls.push_back(std::move(c));
  api.close(s);
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  load_modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icv::fuzz::Reader r{data, size};
  const auto behaviour = static_cast<std::int32_t>(r.word());
  const std::uint8_t stops = r.byte();
  const std::uint8_t offsets = r.byte();
  const std::uint32_t raw_stop = r.word();
  const std::uint8_t kernel_room = r.byte();
  const Bytes rooms = r.take(r.byte() % 16);
  const Bytes raw = r.rest();
  const std::uint8_t plan = stops >> 4;
  const Bytes be = plant(raw, plan, false);
  const Bytes le = plant(raw, plan, true);

  const std::uint32_t stop_a = stop_value(stops, raw_stop);
  const std::uint32_t stop_b = stop_value(stops >> 2, raw_stop >> 16);
  // Room from none to more than the input can fill, so both limits are met.
  const std::size_t room = kernel_room == 0xFF ? 2 * raw.size() : kernel_room * raw.size() / 128;
  compare_kernels<false>(be, offsets & 15, offsets >> 4, room, stop_a, stop_b);
  compare_kernels<true>(le, offsets & 15, offsets >> 4, room, stop_a, stop_b);
  // A drop or a replacement, as the behaviour word has DROP_ILLEGAL.
  const auto rule = (behaviour & icv::DROP_ILLEGAL) != 0 ? icv::bulk::IllegalUnits::drop
                                                         : icv::bulk::IllegalUnits::replace;
  compare_take<false>(be, offsets & 15, offsets >> 4, room, rule);
  compare_take<true>(le, offsets & 15, offsets >> 4, room, rule);
  const unsigned tags = icv::bulk::tags_for(behaviour) != 0
                            ? icv::bulk::tags_for(behaviour)
                            : icv::bulk::TAG_IL | icv::bulk::TAG_NI;
  compare_restore<false>(be, offsets & 15, offsets >> 4, room, tags);
  compare_restore<true>(le, offsets & 15, offsets >> 4, room, tags);

  // The calls read the input in the byte order its mark gives.
  const bool little = raw.size() >= 4 && raw[0] == 0xFF && raw[1] == 0xFE && raw[2] == 0 && raw[3] == 0;
  const Bytes& input = little ? le : be;

  const std::vector<Call> want = sequence(g_plain, behaviour, input, rooms);
  for (const Api& api : g_bulk) {
    const std::vector<Call> got = sequence(api, behaviour, input, rooms);
    require(got.size() == want.size(), "bulk path made a different number of calls");
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bool same = got[i].result == want[i].result && got[i].consumed == want[i].consumed &&
                        got[i].out == want[i].out &&
                        (want[i].result != icv::FAIL_COUNT || got[i].err == want[i].err);
      if (!same) {
        std::fprintf(stderr, "kernel %s: call %zu differs from the plain path\n",
                     api.kernel.c_str(), i);
        std::abort();
      }
    }
  }
  return 0;
}

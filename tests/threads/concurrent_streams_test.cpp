// SPDX-License-Identifier: MIT
// Many threads converting at once through one loaded module, each with its
// own streams, its own text, byte order and behaviour word. The module keeps
// nothing writable outside its stream records, so every thread must get
// exactly the output it would get alone; built with ThreadSanitizer, this
// also shows that no two streams touch shared memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "icv_module.h"
#include "icv_test_emulator.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Twenty-four ids cover each pairing of byte order (id % 2) and opening behaviour (id % 3) four
// times.
constexpr int THREADS = 24;
// Over six rounds a thread meets each pairing of its two texts (round % 2) and the three
// behaviours ((id + round) % 3) exactly once.
constexpr int ROUNDS = 6;
constexpr std::size_t CHARS_PER_TEXT = 6000;

struct Api {
  void* handle = nullptr;
  icv::open_attr_fn open_attr = nullptr;
  icv::close_fn close = nullptr;
  icv::iconv_fn iconv = nullptr;
  icv::iconvctl_fn iconvctl = nullptr;
  icv::iconvstr_fn iconvstr = nullptr;
};

// When dlopen fails, every pointer stays null, and a symbol that is not found leaves its own
// pointer null. The test asserts on each of them before a thread starts, so the workers call
// through them unchecked.
Api load() {
  Api a;
  const std::string path = std::string(ICV_TEST_MODULE_DIR) + "/" + icv::MODULE_NAME + ".so";
  // RTLD_NOW makes an unresolved function fail here, not at its first call inside some thread.
  a.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (a.handle == nullptr) return a;
  a.open_attr = reinterpret_cast<icv::open_attr_fn>(dlsym(a.handle, "_icv_open_attr"));
  a.close = reinterpret_cast<icv::close_fn>(dlsym(a.handle, "_icv_close"));
  a.iconv = reinterpret_cast<icv::iconv_fn>(dlsym(a.handle, "_icv_iconv"));
  a.iconvctl = reinterpret_cast<icv::iconvctl_fn>(dlsym(a.handle, "_icv_iconvctl"));
  a.iconvstr = reinterpret_cast<icv::iconvstr_fn>(dlsym(a.handle, "_icv_iconvstr"));
  return a;
}

std::uint32_t draw(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

// A thread's text: no NUL (the one-shot conversion would stop there), no
// illegal value, a share of characters beyond U+10FFFF, and a first
// character that cannot be taken for a byte-order mark.
std::vector<std::uint32_t> make_text(std::mt19937& rng) {
  std::vector<std::uint32_t> chars{'T'};
  std::uniform_int_distribution<int> kind(0, 9);
  while (chars.size() < CHARS_PER_TEXT) {
    std::uint32_t c;
    // Out of ten draws, on average four give 0x20 to 0x7E, two 0x80 to 0xD7FF, one 0xE000 to
    // 0xFFFD, two 0x10000 to 0x10FFFF and one 0x110000 to 0x110FFFF. The bounds step over the
    // surrogates, U+FFFE and U+FFFF.
    switch (kind(rng)) {
      case 0: case 1: case 2: case 3: c = 0x20 + draw(rng) % 0x5F; break;
      case 4: case 5: c = 0x80 + draw(rng) % (0xD800 - 0x80); break;
      case 6: c = 0xE000 + draw(rng) % (0xFFFE - 0xE000); break;
      case 7: case 8: c = 0x10000 + draw(rng) % 0x100000; break;
      default: c = 0x110000 + draw(rng) % 0x1000000; break;
    }
    chars.push_back(c);
  }
  return chars;
}

Bytes encode_input(const std::vector<std::uint32_t>& chars, bool little_endian) {
  Bytes in;
  // Only little-endian input carries a mark; big-endian input starts straight with its text. 'T'
  // becomes 54 00 00 00 after the mark, or 00 00 00 54 without one.
  if (little_endian) in = {0xFF, 0xFE, 0x00, 0x00};
  for (std::uint32_t c : chars) {
    for (int b = 0; b < 4; ++b) {
      in.push_back(static_cast<unsigned char>(c >> (little_endian ? 8 * b : 24 - 8 * b)));
    }
  }
  return in;
}

void put_unit(Bytes& out, std::uint32_t u) {
  out.push_back(static_cast<unsigned char>(u >> 8));
  out.push_back(static_cast<unsigned char>(u));
}

// What the module must write for this text, worked out independently.
Bytes expected_output(const std::vector<std::uint32_t>& chars, bool little_endian,
                      std::int32_t behaviour, std::size_t* count) {
  // The output mark is FE FF whatever the input's byte order, since the units are always written
  // high byte first.
  Bytes out{0xFE, 0xFF};
  *count = 0;
  for (std::uint32_t c : chars) {
    if (c <= 0xFFFF) {
      put_unit(out, c);
    } else if (c <= 0x10FFFF) {
      // For 0x1F600 the offset is 0xF600: its upper bits give 0x3D and its low ten bits 0x200, so
      // the pair is D83D DE00.
      put_unit(out, 0xD800 + ((c - 0x10000) >> 10));
      put_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      // A character beyond U+10FFFF counts once however it is handled, even when it is dropped and
      // leaves no output.
      ++*count;
      if (behaviour & icv::DROP_NONIDENTICAL) continue;
      if ((behaviour & icv::HEX_NONIDENTICAL) == 0) {
        put_unit(out, 0xFFFD);
        continue;
      }
      // The escapes follow the input's byte order: 0x110000 is spelled as 00 11 00 00 from
      // big-endian input and as 00 00 11 00 from little-endian input.
      for (int b = 0; b < 4; ++b) {
        const unsigned byte = (c >> (little_endian ? 8 * b : 24 - 8 * b)) & 0xFF;
        for (char t : std::string(icv::HEX_TAG_NONIDENTICAL)) put_unit(out, static_cast<unsigned char>(t));
        put_unit(out, static_cast<unsigned char>(icv::HEX_DIGITS[byte >> 4]));
        put_unit(out, static_cast<unsigned char>(icv::HEX_DIGITS[byte & 0xF]));
      }
    }
  }
  return out;
}

struct Outcome {
  int mismatches = 0;
  int failed_calls = 0;
  std::size_t bytes_converted = 0;
};

// Converts the input through the stream in pieces of random whole
// characters, into room that always suffices for the piece.
Bytes convert_in_pieces(const Api& api, icv::ConversionState* s, const Bytes& in,
                        std::mt19937& rng, std::size_t* count, Outcome& outcome) {
  Bytes out;
  *count = 0;
  std::size_t pos = 0;
  while (pos < in.size()) {
    // A piece is 4 to 2800 bytes. The input's length is a multiple of 4, so the shorter last piece
    // also ends on a character boundary.
    const std::size_t piece = std::min(in.size() - pos, 4 * (1 + std::size_t{draw(rng)} % 700));
    // Twelve bytes per input byte hold six units, enough for a tag of up to four units and two hex
    // digits; the extra two bytes are for the mark.
    Bytes room(piece * 12 + 2);
    char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data() + pos));
    std::size_t il = piece;
    char* op = reinterpret_cast<char*>(room.data());
    std::size_t ol = room.size();
    const std::size_t r = api.iconv(s, &ip, &il, &op, &ol);
    // Input left over counts as a failure too, because the room suffices and no piece ends inside
    // a character.
    if (r == icv::FAIL_COUNT || il != 0) {
      ++outcome.failed_calls;
      return out;
    }
    *count += r;
    // The call lowers ol to the room still free, so only the bytes before that tail are output.
    out.insert(out.end(), room.begin(), room.end() - static_cast<std::ptrdiff_t>(ol));
    pos += piece;
  }
  return out;
}

// One stream serves all rounds, with its behaviour set anew and its state reset each time. Results
// go only into this thread's own Outcome, which the main thread checks later.
void worker(const Api& api, int id, std::latch& start, Outcome& outcome) {
  // The seed depends on the id alone, so a thread draws the same texts and piece sizes on every
  // run.
  std::mt19937 rng(static_cast<std::uint32_t>(id) * 7919u + 1u);
  const std::int32_t behaviours[3] = {0, icv::HEX_NONIDENTICAL, icv::DROP_NONIDENTICAL};
  const bool little_endian = id % 2 == 1;
  std::vector<std::vector<std::uint32_t>> texts;
  for (int i = 0; i < 2; ++i) texts.push_back(make_text(rng));

  icv::ConversionState* s = api.open_attr(behaviours[id % 3], nullptr);
  if (s == icv::open_failed()) {
    ++outcome.failed_calls;
    // A thread that gives up must still be counted, or the others would wait at the latch forever.
    start.count_down();
    return;
  }
  start.arrive_and_wait();
  for (int round = 0; round < ROUNDS; ++round) {
    const auto& text = texts[static_cast<std::size_t>(round) % texts.size()];
    const Bytes in = encode_input(text, little_endian);
    std::int32_t behaviour = behaviours[static_cast<std::size_t>(id + round) % 3];
    if (api.iconvctl(s, icv::CTL_SET_BEHAVIOUR, &behaviour) != 0) ++outcome.failed_calls;
    std::size_t want_count = 0;
    const Bytes want = expected_output(text, little_endian, behaviour, &want_count);

    std::size_t count = 0;
    const Bytes got = convert_in_pieces(api, s, in, rng, &count, outcome);
    if (got != want || count != want_count) ++outcome.mismatches;
    // The reset returns the stream to its initial state, so the next round's input mark is
    // examined again and its output starts with FE FF again.
    if (api.iconv(s, nullptr, nullptr, nullptr, nullptr) != 0) ++outcome.failed_calls;

    // The one-shot conversion opens and closes a private stream of its own.
    std::size_t one_shot_count = 0;
    // The one-shot call gets flags 0, so its characters beyond U+10FFFF are expected as U+FFFD
    // whatever this round's behaviour is.
    const Bytes one_shot_want = expected_output(text, little_endian, 0, &one_shot_count);
    Bytes one_shot(in.size() * 12 + 2);
    std::size_t inlen = in.size();
    std::size_t outlen = one_shot.size();
    const std::size_t r = api.iconvstr(reinterpret_cast<char*>(const_cast<unsigned char*>(in.data())),
                                       &inlen, reinterpret_cast<char*>(one_shot.data()), &outlen, 0);
    one_shot.resize(one_shot.size() - outlen);
    if (r != one_shot_count || inlen != 0 || one_shot != one_shot_want) ++outcome.mismatches;
    outcome.bytes_converted += 2 * in.size();
  }
  api.close(s);
}

TEST(ConcurrentStreams, ManyThreadsOnOneModuleEachGetTheirOwnOutput) {
  if (!icv::test::threads_start_here()) GTEST_SKIP() << icv::test::kNoThreadsHere;
  const Api api = load();
  ASSERT_NE(api.handle, nullptr) << dlerror();
  ASSERT_NE(api.open_attr, nullptr);
  ASSERT_NE(api.close, nullptr);
  ASSERT_NE(api.iconv, nullptr);
  ASSERT_NE(api.iconvctl, nullptr);
  ASSERT_NE(api.iconvstr, nullptr);

  // The vector gets its full size before any thread starts, because the workers hold references to
  // its elements and growth would move them.
  std::vector<Outcome> outcomes(THREADS);
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back(worker, std::cref(api), t, std::ref(start),
                         std::ref(outcomes[static_cast<std::size_t>(t)]));
  }
  // The outcomes are read only after every join, which orders the workers' writes before these
  // reads.
  for (auto& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) {
    const Outcome& o = outcomes[static_cast<std::size_t>(t)];
    EXPECT_EQ(o.failed_calls, 0) << "thread " << t;
    EXPECT_EQ(o.mismatches, 0) << "thread " << t;
    // A worker that could not open its stream leaves this at zero.
    EXPECT_GT(o.bytes_converted, 0u) << "thread " << t;
  }
}

}  // namespace

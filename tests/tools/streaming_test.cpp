// SPDX-License-Identifier: MIT
// Streams larger than a buffer and inputs that arrive in odd pieces: the
// carry of cut characters and cut escapes between reads, exact offsets,
// constant memory, and the progress line on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "run_icvconv.h"

namespace icv::test {
namespace {

constexpr std::size_t kReadBuffer = 256 * 1024;  // icvconv's input buffer

std::string ucs4(const std::u32string& text, bool little = false) {
  std::string out;
  for (char32_t c : text) {
    for (int i = 0; i < 4; ++i) {
      const int shift = little ? 8 * i : 24 - 8 * i;
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  }
  return out;
}

std::string utf16_units(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

TEST(Streaming, EscapeCutByAReadIsStillRestored) {
  // The escape starts at several distances before the end of the first
  // read, in both byte orders (the little-endian mark shifts it by four).
  for (bool little : {false, true}) {
    for (std::size_t before : {0u, 4u, 8u, 12u, 20u, 24u}) {
      const std::string mark = little ? std::string("\xFF\xFE\0\0", 4) : "";
      const std::size_t lead = (kReadBuffer - before - mark.size()) / 4;
      const std::u32string filler(lead, U'a');
      TempDir dir;
      write_file(dir / "in", mark + ucs4(filler + U"IL--4fz", little));
      const RunResult r = run_icvconv({"--restore", "IL", dir / "in"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "\xFE\xFF" + utf16_units(filler) + "\x4F" +
                           utf16_units(U"z"))
          << "little " << little << " before " << before;
    }
  }
}

TEST(Streaming, PiecesFromAPipeJoinUpExactly) {
  std::u32string text;
  for (int i = 0; i < 60000; ++i) {
    text.push_back(i % 3 == 0 ? U'\U0001F600' : static_cast<char32_t>(0x41 + i % 26));
  }
  const std::string input = ucs4(text) + std::string("\0\0\xD8\0", 4);
  int in_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  TempDir io;
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = spawn_icvconv({}, in_pipe[0], out, err);
  close(in_pipe[0]);
  close(out);
  close(err);
  // Pieces of odd sizes, so that reads end inside characters.
  std::size_t at = 0;
  for (std::size_t piece = 1; at < input.size(); piece = piece * 7 % 9973 + 1) {
    const std::size_t n = std::min(piece, input.size() - at);
    ASSERT_EQ(write(in_pipe[1], input.data() + at, n), static_cast<ssize_t>(n));
    at += n;
    if (piece % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(in_pipe[1]);
  EXPECT_EQ(wait_for(pid).status, 1);
  std::string expected = "\xFE\xFF";
  for (char32_t c : text) {
    expected += c > 0xFFFF ? std::string("\xD8\x3D\xDE\x00", 4)
                           : utf16_units(std::u32string(1, c));
  }
  EXPECT_EQ(read_file(io / "out"), expected);
  EXPECT_EQ(read_file(io / "err"),
            "icvconv: standard input: illegal character 0x0000D800 at byte " +
                std::to_string(text.size() * 4) + "\n");
}

// Peak resident memory of icvconv itself, in KiB, once it has converted
// `size` bytes of text. The figure is read from /proc while icvconv waits
// for more input, never from wait4: a child started by posix_spawn shares
// the test's memory until exec, and the kernel carries that high-water mark
// into the child's rusage, so ru_maxrss would measure the test process.
long peak_kib(std::size_t size) {
  std::string block;
  for (int i = 0; i < 65536; ++i) block += std::string("\0\0\x4E\x2D", 4);
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return -1;
  }
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Under AddressSanitizer, frames moved off the stack take fresh pages of
  // a fixed region call after call until all of it has been used, which
  // looks like growth over the first hundreds of mebibytes; that region is
  // the sanitizer's, not icvconv's, so this run does without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = "ASAN_OPTIONS=" +
                                   std::string(asan != nullptr ? asan : "") +
                                   ":detect_stack_use_after_return=0";
  const pid_t pid = spawn_icvconv({}, in_pipe[0], out_pipe[1], null, {asan_options});
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(null);
  std::thread writer([&] {
    for (std::size_t done = 0; done < size; done += block.size()) {
      if (write(in_pipe[1], block.data(), block.size()) !=
          static_cast<ssize_t>(block.size())) {
        return;
      }
    }
  });
  // All of the output has come back: icvconv has converted every byte and
  // is waiting on its standard input, which is still open.
  const std::size_t expected = 2 + size / 2;
  std::size_t received = 0;
  std::string chunk(1 << 16, '\0');
  while (received < expected) {
    const ssize_t n = read(out_pipe[0], chunk.data(), chunk.size());
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  writer.join();
  EXPECT_EQ(received, expected);
  long hwm = -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  }
  close(in_pipe[1]);
  close(out_pipe[0]);
  EXPECT_EQ(wait_for(pid).status, 0);
  EXPECT_GT(hwm, 0) << "no VmHWM line for icvconv";
  return hwm;
}

TEST(Streaming, MemoryDoesNotGrowWithTheInput) {
  if (!icv::test::threads_start_here()) GTEST_SKIP() << icv::test::kNoThreadsHere;
  const long small = peak_kib(1 << 20);
  const long large = peak_kib(64 << 20);
  EXPECT_LT(large, small + 1024) << small << " KiB vs " << large << " KiB";
}

TEST(Streaming, ProgressLineOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int in_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn_icvconv({"--progress"}, in_pipe[0], null, slave);
  close(in_pipe[0]);
  close(null);
  close(slave);
  const std::string chunk(1 << 20, '\0');
  // Two pieces with a pause longer than the redraw interval between them.
  ASSERT_EQ(write(in_pipe[1], chunk.data(), chunk.size()),
            static_cast<ssize_t>(chunk.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(write(in_pipe[1], chunk.data(), chunk.size()),
            static_cast<ssize_t>(chunk.size()));
  close(in_pipe[1]);
  std::string seen;
  char buf[512];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(wait_for(pid).status, 0);
  close(master);
  // Drawn at least once during the pause, and cleared at the end.
  EXPECT_NE(seen.find("\r\033[Kstandard input: 1."), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("MiB/s"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\r\033[K")) << seen;
}

}  // namespace
}  // namespace icv::test

// SPDX-License-Identifier: MIT
// Fuzz target: icvconv's read loop, which hands the module whole characters
// only and holds back a possible hex escape cut by the end of a read. Fed
// through a packet socket, each of its reads returns exactly one piece of a
// fuzzer-chosen size, so every cut the fuzzer can think of is made. Whatever
// the cuts, the loop must write exactly what one conversion call on the
// whole input writes, and end the same way: with success, or with status 1
// at the same byte.
//
// Input layout: a behaviour word (4 bytes), a byte giving the number of
// piece sizes that follow, the sizes (0 becomes 1), then the UCS-4 input.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert_input.h"
#include "exit_status.h"
#include "fuzz_support.h"
#include "icv_host.h"

namespace {

using icv::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

// Loaded once and kept: the fuzzer reads the module's coverage counters
// after every input, so it must never be unloaded.
std::optional<icv::host::Module> g_module;

std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  require(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind the output");
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_module.emplace(icv::host::Module::load_file(ICV_FUZZ_BULK_MODULE));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icv::fuzz::Reader r{data, size};
  const auto behaviour = static_cast<std::int32_t>(r.word());
  Bytes pieces = r.take(r.byte());
  const Bytes input = r.rest();
  if (pieces.empty()) pieces.push_back(0);
  if ((behaviour & icv::GATED_MODE) != 0) return 0;  // icvconv cannot open with it

  // The reference: one call over the whole input with ample room.
  icv::host::Stream whole(*g_module, behaviour);
  std::string want(12 * input.size() + 66, '\0');
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  std::size_t il = input.size();
  char* op = want.data();
  std::size_t ol = want.size();
  errno = 0;
  const bool want_ok = whole.iconv(&ip, &il, &op, &ol) != icv::FAIL_COUNT;
  const int want_errno = errno;
  want.resize(want.size() - ol);
  const std::size_t stop_at = input.size() - il;

  int sv[2];
  require(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
  std::thread writer([&] {
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size(); ++i) {
      const std::size_t n = std::min<std::size_t>(std::max<std::uint8_t>(pieces[i % pieces.size()], 1),
                                                  input.size() - pos);
      if (send(sv[1], input.data() + pos, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      pos += n;
    }
    shutdown(sv[1], SHUT_WR);
  });

  icvconv::OutputTarget out;
  out.fd = memfd_create("icvconv-output", MFD_CLOEXEC);
  require(out.fd >= 0, "memfd_create");
  out.name = "output";
  icv::host::Stream stream(*g_module, behaviour);
  // One converter for the whole run: its buffers are large to set up.
  static icvconv::Converter converter{nullptr, 0, nullptr, true, false};
  converter.stream = &stream;
  converter.behaviour = behaviour;
  converter.output = &out;
  icvconv::Counts counts;
  icvconv::InputFindings findings;
  const icvconv::MaybeFailure f =
      icvconv::convert_input(converter, sv[0], "input", counts, findings);
  // A failure ends the loop before the socket is drained; let the writer go.
  close(sv[0]);
  writer.join();
  close(sv[1]);
  const std::string got = read_all(out.fd);
  close(out.fd);

  require(got == want, "icvconv's reads changed the output");
  if (want_ok) {
    require(!f.has_value(), "icvconv failed where one call succeeds");
    require(counts.bytes_in == input.size() && counts.bytes_out == want.size(),
            "icvconv counted bytes wrongly");
  } else {
    require(f.has_value() && f->status == icvconv::EXIT_UNCONVERTIBLE,
            "icvconv did not fail where one call fails");
    const std::string where = " at byte " + std::to_string(stop_at);
    require(f->message.size() > where.size() &&
                f->message.compare(f->message.size() - where.size(), where.size(), where) == 0,
            "icvconv names another byte than the one the call stopped at");
    require(want_errno != EILSEQ || f->message.find("illegal character") != std::string::npos,
            "icvconv calls an illegal character something else");
    require(want_errno != EINVAL || f->message.find("incomplete character") != std::string::npos,
            "icvconv calls an incomplete character something else");
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// Converts standard input with the installed host library's C++ API,
// writes the output to standard output and the module file it loaded to
// standard error; a failed load is caught as the library's own exception
// type, which must cross the shared library's boundary intact.
#include <icv/icv_host.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

static_assert(ICV_VERSION_MAJOR == 1);

int main() {
  try {
    (void)icv::host::Module::load("UCS-4", "NO-SUCH-ENCODING");
    return 1;
  } catch (const icv::host::ModuleError&) {
  }
  const std::string in{std::istreambuf_iterator<char>(std::cin), {}};
  const auto module = icv::host::Module::load("UCS-4", "UTF-16");
  icv::host::Stream stream(module, icv::HEX_ILLEGAL);
  // Each illegal input character may become four 6-character escapes.
  std::vector<char> out(2 + 12 * in.size());
  const icv::host::ConvertResult r = stream.convert(in, out);
  if (r.error != 0) return 1;
  std::fwrite(out.data(), 1, r.written, stdout);
  std::cerr << module.path() << '\n';
  return 0;
}

// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 at start-up. A program started with one of them
// closed would hand that number to the first file it opens: icvconv's
// temporary output would become "standard input", or the statistics line
// would land in the output file. Each closed one is therefore opened on
// /dev/null before anything else, and remembered as closed, so that
// reading a closed standard input or writing a closed standard output
// still fails as it should.
#ifndef ICV_TOOLS_STANDARD_DESCRIPTORS_H
#define ICV_TOOLS_STANDARD_DESCRIPTORS_H

namespace icvconv {

struct StandardDescriptors {
  bool closed[3] = {false, false, false};
  bool ok = true;  // false: /dev/null could not be opened in their place
};

StandardDescriptors reopen_closed_standard_descriptors() noexcept;

}  // namespace icvconv

#endif  // ICV_TOOLS_STANDARD_DESCRIPTORS_H

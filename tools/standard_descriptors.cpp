// SPDX-License-Identifier: MIT
// Filling closed standard descriptors (see standard_descriptors.h).
#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace icvconv {

StandardDescriptors reopen_closed_standard_descriptors() noexcept {
  StandardDescriptors s;
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    s.closed[fd] = true;
    // The lowest free number is `fd`, as every lower one is open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      s.ok = false;
      if (opened >= 0) close(opened);
    }
  }
  return s;
}

}  // namespace icvconv

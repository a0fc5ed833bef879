// SPDX-License-Identifier: MIT
// Giving a file exactly the access another file gives: owner, group, mode
// and every extended attribute, the POSIX ACL among them (the kernel keeps
// a file's ACL in the attribute system.posix_acl_access).
#ifndef ICV_TOOLS_FILE_ACCESS_H
#define ICV_TOOLS_FILE_ACCESS_H

namespace icvconv {

// Makes the file open in `fd` give the access that the one in `model_fd`
// gives, and tells whether it now does exactly: false when any of owner,
// group, mode or attributes could not be made the same (the caller must
// then not put `fd` where `model_fd` was). Changes are made narrowest
// first, so that `fd` never gives more than `model_fd` on the way.
bool give_same_access(int fd, int model_fd);

}  // namespace icvconv

#endif  // ICV_TOOLS_FILE_ACCESS_H

// SPDX-License-Identifier: MIT
// The exit statuses of icvconv, one meaning each.
#ifndef ICV_TOOLS_EXIT_STATUS_H
#define ICV_TOOLS_EXIT_STATUS_H

namespace icvconv {

inline constexpr int EXIT_CONVERTED = 0;      // everything converted
inline constexpr int EXIT_UNCONVERTIBLE = 1;  // input could not be converted
inline constexpr int EXIT_USAGE = 2;          // bad options, module not loadable
inline constexpr int EXIT_IO = 3;             // reading or writing failed

}  // namespace icvconv

#endif  // ICV_TOOLS_EXIT_STATUS_H

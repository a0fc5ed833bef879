// SPDX-License-Identifier: MIT
// icvconv's warnings: one-line messages about something that did not stop
// the run, on standard error as "icvconv: warning: ...". -s/--silent turns
// them off for the whole process; errors are reported whatever it says.
#ifndef ICV_TOOLS_WARNING_H
#define ICV_TOOLS_WARNING_H

#include <string>

namespace icvconv {

void silence_warnings(bool silent);
// `message` should show any name from outside escaped (escape_name.h).
void warn(const std::string& message);

}  // namespace icvconv

#endif  // ICV_TOOLS_WARNING_H

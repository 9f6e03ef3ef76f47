#pragma once
// The Linux folder handle's own operation, between linux/sysutils.cpp and the Linux tests.

#include "framework/sysutils.h"

namespace framework {

// A second handle on the same folder; not open (EMFILE, say) when none can be had.
TFolder duplicateFolder(const TFolder &folder);

} // namespace framework

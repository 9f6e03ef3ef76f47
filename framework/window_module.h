#pragma once
// Where the window module lies (Linux).

namespace framework {
// The window module's path, fixed at build time: each executable defines it (app/); a program
// that does not takes window_module_none.cpp's, no module.
extern const char *const kWindowModulePath;
} // namespace framework

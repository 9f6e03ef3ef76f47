// No window module: the archive's default, linked only into a program that names none of its
// own (the tests); such a program always runs headless.

#include "framework/window_module.h"

const char *const framework::kWindowModulePath = nullptr;

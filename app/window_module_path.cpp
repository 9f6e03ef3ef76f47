// Where this executable finds its window module: fixed when it was built (app/CMakeLists.txt).

#include "framework/window_module.h"

const char *const framework::kWindowModulePath = TRELVANO_WINDOW_MODULE;

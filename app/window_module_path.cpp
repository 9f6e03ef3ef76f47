// Where this executable finds its window module: fixed when it was built (app/CMakeLists.txt).

namespace framework {
extern const char *const kWindowModulePath;
const char *const kWindowModulePath = TRELVANO_WINDOW_MODULE;
} // namespace framework

# The Windows build (mingw-w64, see cmake/mingw-w64-x86_64.cmake): the platform layers are the
# Win32 and WinSock ones under win/, Qt is not used. Included by the top CMakeLists.txt in
# place of the Linux layers.
enable_language(RC)

# ANSI entry points (the system's strings are 8-bit), and nothing of windows.h that the shared
# code does not need: its macros (min, max, small, interface...) would collide with our names.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)

# win/ comes before the project root for every target made from here on, so that the shared
# code's "socket/addresses.h" is the Windows layer's header, while "pingsend/..." and the other
# shared folders are still found at the root.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR})

add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/win)

# Once app/ has made the executable: a window program with the icon and version resources.
function(trelvano_windows_executable)
  set_target_properties(Varkesh PROPERTIES WIN32_EXECUTABLE ON)
  target_sources(Varkesh PRIVATE ${CMAKE_BINARY_DIR}/win/Varkesh.rc)
endfunction()
cmake_language(DEFER CALL trelvano_windows_executable)

# The Windows build's window framework (mingw-w64, see cmake/mingw-w64-x86_64.cmake): the Win32
# layer under win/, Qt is not used. Included by the top CMakeLists.txt in place of framework/.

# win/ comes before the project root for every target made from here on, so that the shared
# code's "framework/forms.h" is the Windows layer's header, while the other shared folders are
# still found at the root.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR})

add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/win)

# Once app/ has made the executable: a window program with the icon and version resources.
function(trelvano_windows_executable)
  set_target_properties(Varkesh PROPERTIES WIN32_EXECUTABLE ON)
  target_sources(Varkesh PRIVATE ${CMAKE_BINARY_DIR}/win/Varkesh.rc)
endfunction()
cmake_language(DEFER CALL trelvano_windows_executable)

# Includes name their layer ("probe/utils.h"). A layer's own files see its whole folder; the
# layers that link it see only the headers it names as its interface, so a header internal to
# a layer cannot be included from another one: the build refuses.
#
#   trelvano_layer(<target> <folder> INTERFACE_HEADERS <header> ...)
#
# Both views are folders of symbolic links in the build tree: layers/own/<folder>/<folder> to
# the whole source folder, layers/exported/<folder>/<folder>/<header> to each interface header.
function(trelvano_layer target folder)
  cmake_parse_arguments(L "" "" "INTERFACE_HEADERS" ${ARGN})
  set(own ${CMAKE_BINARY_DIR}/layers/own/${folder})
  set(exported ${CMAKE_BINARY_DIR}/layers/exported/${folder})
  file(REMOVE_RECURSE ${own} ${exported})
  file(MAKE_DIRECTORY ${own} ${exported}/${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${own}/${folder} SYMBOLIC)
  foreach(header IN LISTS L_INTERFACE_HEADERS)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
      message(FATAL_ERROR "${folder}/${header}: no such interface header")
    endif()
    cmake_path(GET header PARENT_PATH below)
    file(MAKE_DIRECTORY ${exported}/${folder}/${below})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${exported}/${folder}/${header}
         SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${exported})
  else()
    target_include_directories(${target} PRIVATE ${own} PUBLIC ${exported})
  endif()
  set_property(GLOBAL PROPERTY trelvano_own_${folder} ${own})
endfunction()

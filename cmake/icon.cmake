# trelvano_draw_icon(OUTPUT <file> FORMAT ico|cpp): packaging/trelvano.svg drawn at build time by
# packaging/make_icon.py, into the build tree. The one picture for every icon of the program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(trelvano_draw_icon)
  cmake_parse_arguments(ICON "" "OUTPUT;FORMAT" "" ${ARGN})
  add_custom_command(OUTPUT ${ICON_OUTPUT}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/make_icon.py
            ${PROJECT_SOURCE_DIR}/packaging/trelvano.svg --${ICON_FORMAT} ${ICON_OUTPUT}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/make_icon.py ${PROJECT_SOURCE_DIR}/packaging/trelvano.svg
    VERBATIM)
endfunction()

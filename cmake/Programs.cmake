# The installed programs: each is added to the global property QIVO_PROGRAMS, which the install
# rules and the manual-page tests read (man/NAME.1 for each).
set_property(GLOBAL PROPERTY QIVO_PROGRAMS "")

# qivo_tool(NAME SOURCE... [LIBS LIB...]): one program of tools/, built into build/tools/ with
# the console start-up and the static C++ run time, installed with its manual page.
function(qivo_tool name)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    add_executable(${name} ${T_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:qivo_start>)
    target_link_libraries(${name} PRIVATE ${T_LIBS} qivo_program qivo_warnings)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
    set_property(GLOBAL APPEND PROPERTY QIVO_PROGRAMS ${name})
endfunction()

# The installed programs: each is added to the global property QIVO_PROGRAMS, which the install
# rules and the manual-page tests read (man/NAME.1 for each).
set_property(GLOBAL PROPERTY QIVO_PROGRAMS "")

# qivo_tool(NAME SOURCE... [CONSOLE] [LIBS LIB...]): one program of tools/, built into
# build/tools/ with the static C++ run time, installed with its manual page. Its standard output
# ends lines in LF; CONSOLE (the tools that print the viewer's report: tim2png, tim2h) links the
# viewer's text-mode console, started once the command line is accepted (tools/console.h).
function(qivo_tool name)
    cmake_parse_arguments(T "CONSOLE" "" "LIBS" ${ARGN})
    add_executable(${name} ${T_UNPARSED_ARGUMENTS})
    if(T_CONSOLE)
        target_sources(${name} PRIVATE $<TARGET_OBJECTS:qivo_tool_console>)
        target_link_libraries(${name} PRIVATE qivo_pc)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS} qivo_program qivo_warnings)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
    set_property(GLOBAL APPEND PROPERTY QIVO_PROGRAMS ${name})
endfunction()

# The window monitor on SDL2, included by this folder's CMakeLists.txt. QIVO_SDL: auto builds it
# when SDL2 is found, ON requires it, OFF leaves it out (the stub then says no window).
# Only SDL's headers are used at build time: window.cpp loads libSDL2 when a window is wanted,
# so the programs do not depend on it and a headless run never maps it.
string(TOUPPER "${QIVO_SDL}" _qivo_sdl)
if(_qivo_sdl STREQUAL "OFF")
    message(STATUS "window monitor: left out (QIVO_SDL=OFF)")
else()
    # pkg-config first (Debian's libsdl2-dev), then SDL2's own CMake package.
    set(_qivo_sdl_target "")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(SDL2 QUIET IMPORTED_TARGET GLOBAL sdl2)
        if(SDL2_FOUND)
            set(_qivo_sdl_target PkgConfig::SDL2)
        endif()
    endif()
    if(NOT _qivo_sdl_target)
        find_package(SDL2 CONFIG QUIET)
        if(TARGET SDL2::SDL2)
            set(_qivo_sdl_target SDL2::SDL2)
        endif()
    endif()
    if(_qivo_sdl_target)
        set(_qivo_window ${CMAKE_CURRENT_LIST_DIR}/window.cpp)
        target_sources(qivo_monitors PRIVATE ${_qivo_window})
        # The headers' directories and defines, for window.cpp alone; never its library.
        set_source_files_properties(${_qivo_window} PROPERTIES
            INCLUDE_DIRECTORIES
                "$<TARGET_PROPERTY:${_qivo_sdl_target},INTERFACE_INCLUDE_DIRECTORIES>"
            COMPILE_DEFINITIONS
                "$<TARGET_PROPERTY:${_qivo_sdl_target},INTERFACE_COMPILE_DEFINITIONS>"
            COMPILE_OPTIONS
                "$<TARGET_PROPERTY:${_qivo_sdl_target},INTERFACE_COMPILE_OPTIONS>")
        set(QIVO_HAVE_WINDOW ON)
        # For tests/, a sibling directory that does not see this scope.
        set_property(GLOBAL PROPERTY QIVO_HAVE_WINDOW ON)
        message(STATUS "window monitor: SDL2 ${SDL2_VERSION}, loaded at run time")
        unset(_qivo_window)
    elseif(_qivo_sdl STREQUAL "ON")
        message(FATAL_ERROR "QIVO_SDL=ON but SDL2 was not found (Debian: libsdl2-dev)")
    else()
        message(STATUS "window monitor: left out (SDL2 not found)")
    endif()
    unset(_qivo_sdl_target)
endif()
unset(_qivo_sdl)

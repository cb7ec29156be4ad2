# make install and make package: every program in bin/, its manual page in share/man/man1, and a
# Debian package whose dependencies are the libraries the programs load. A tool that is not built
# in this tree is left out.
# Pages are installed compressed, as Debian wants them (gzip -9n: no name, no time stamp).
include(GNUInstallDirs)
find_program(QIVO_GZIP gzip REQUIRED)
set(_pages "")
foreach(prog ${QIVO_PROGRAMS})
    if(TARGET ${prog})
        set(_gz ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
        add_custom_command(OUTPUT ${_gz}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                           COMMAND ${QIVO_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/man/${prog}.1 > ${_gz}
                           DEPENDS ${CMAKE_SOURCE_DIR}/man/${prog}.1 VERBATIM)
        list(APPEND _pages ${_gz})
        install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
# The package's copyright (machine-readable) and its changelog, as Debian's policy places them.
set(_changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                   COMMAND ${QIVO_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${_changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
list(APPEND _pages ${_changelog})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qivo)
add_custom_target(manpages ALL DEPENDS ${_pages})
unset(_pages)
unset(_gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qivo)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGE_CONTACT "QIVO maintainers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and converters for PlayStation TIM pictures")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A viewer for TIM pictures (window, terminal or headless with a PNG\n screenshot) and tools to convert, inspect, find and place them: tim2png,\n tim2h, timinfo, timscan, png2tim, timvram, timpack,\n timpatch and timpal.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The C++ run time is linked into the programs; libpng, libdeflate, libimagequant and libxxhash
# are linked, the display libraries are loaded only when a window or a terminal picture is wanted.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libpng16-16, libdeflate0, libimagequant0, zlib1g, libzstd1, liblzma5, libxxhash0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0, libsixel1")
include(CPack)

# The save-state writers of the test fixtures and the fuzz seeds (also built where the tests are
# not): each emulator's layout around a VRAM and a RAM, and the containers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
find_package(ZLIB REQUIRED)
add_library(statemake STATIC ${CMAKE_CURRENT_LIST_DIR}/statemake.cpp)
target_include_directories(statemake PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(statemake PUBLIC ZLIB::ZLIB PkgConfig::ZSTD PkgConfig::LZMA
                      PRIVATE qivo_warnings)

# The PNG writer of the test fixtures and the fuzz seeds (also built where the tests are not).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
add_library(pngmake STATIC ${CMAKE_CURRENT_LIST_DIR}/pngmake.cpp)
target_include_directories(pngmake PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pngmake PUBLIC PkgConfig::PNG PkgConfig::ZLIB PRIVATE qivo_warnings)

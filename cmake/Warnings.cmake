# One place for the warning flags of every target.
add_library(qivo_warnings INTERFACE)
target_compile_options(qivo_warnings INTERFACE -Wall -Wextra -Wconversion -Wshadow)
# clang's -Wconversion also takes in sign changes, which g++'s leaves out for C++: one set of
# warnings whichever compiler builds the tree.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(qivo_warnings INTERFACE -Wno-sign-conversion)
endif()
if(QIVO_WERROR)
    target_compile_options(qivo_warnings INTERFACE -Werror)
endif()

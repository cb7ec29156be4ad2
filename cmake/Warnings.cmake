# One place for the warning flags of every target.
add_library(qivo_warnings INTERFACE)
target_compile_options(qivo_warnings INTERFACE -Wall -Wextra -Wconversion -Wshadow)
if(QIVO_WERROR)
    target_compile_options(qivo_warnings INTERFACE -Werror)
endif()

# Warning and floating-point flags shared by every target of ours.
# No fast-math anywhere: outputs are compared against reference data.
add_library(tonescribe_warnings INTERFACE)

if(MSVC)
    target_compile_options(tonescribe_warnings INTERFACE /W4 /permissive- /fp:precise)
else()
    target_compile_options(tonescribe_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
        -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
        -Wno-sign-conversion -Wno-conversion
        -fno-fast-math)
endif()

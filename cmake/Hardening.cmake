# The hardening flags of Debian's own packages (dpkg-buildflags' "hardening=+all" less what
# Debian's compiler already does by default), for every target: the plug-in and the tool decode
# files from anywhere. Position-independent executables come from CMAKE_POSITION_INDEPENDENT_CODE.
# Not for Windows (MinGW's stack protector needs libssp) nor for the sanitizer builds, whose
# run-time replaces the checked string functions.
if(WIN32 OR MSVC OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
endif()

include(CheckPIESupported)
check_pie_supported()

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
# Fortification needs the optimiser; a Debug build keeps -O0 without it.
add_compile_definitions("$<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>")
add_link_options("LINKER:-z,relro" "LINKER:-z,now")

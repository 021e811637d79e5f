# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model: the win32
# model has no std::mutex or std::thread). scripts/build-windows.sh passes this file.
#
# TONESCRIBE_WINDOWS_PREFIX: the folder of cross-built static libraries (libpng, libjpeg-turbo,
# FLAC, Ogg Vorbis) made by scripts/build-windows-prefix.sh. Set it in the environment or the
# cache; the default is build-windows/prefix beside this file's folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triplet}-windres)
set(CMAKE_AR ${_mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TONESCRIBE_WINDOWS_PREFIX)
    if(DEFINED ENV{TONESCRIBE_WINDOWS_PREFIX})
        set(TONESCRIBE_WINDOWS_PREFIX "$ENV{TONESCRIBE_WINDOWS_PREFIX}")
    else()
        get_filename_component(TONESCRIBE_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-windows/prefix" ABSOLUTE)
    endif()
endif()
set(TONESCRIBE_WINDOWS_PREFIX "${TONESCRIBE_WINDOWS_PREFIX}" CACHE PATH "Cross-built third-party libraries")
# try_compile projects see the toolchain file again but not the cache: hand the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONESCRIBE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triplet} "${TONESCRIBE_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# JUCE's own CMake package (and its native juceaide) lives on the build machine.
list(APPEND CMAKE_PREFIX_PATH "${TONESCRIBE_WINDOWS_PREFIX}")

# pkg-config reads only the cross-built libraries' .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TONESCRIBE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything but the operating system's own DLLs is linked in: the modules need no MinGW
# runtime DLLs (libstdc++, libgcc, winpthread) beside them. JUCE asks for zlib as plain `z`;
# the prefix's zlib folder holds only the static libz.a, so that is what the linker finds.
set(_static_link "-static -static-libgcc -static-libstdc++ -L${TONESCRIBE_WINDOWS_PREFIX}/zlib -L${TONESCRIBE_WINDOWS_PREFIX}/lib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static_link}")

# Debian's JUCE takes FLAC, Ogg Vorbis, libpng and libjpeg from the system. On Linux they come
# through pkg-config targets; here the prefix's static libraries are given to every compile and
# every link (a static library adds only what a module uses). Dependents come before their
# dependencies, and zlib last again for libpng. The prefix's own recipe builds those libraries
# with this file too, before they exist: it leaves TONESCRIBE_WINDOWS_LINK_PREFIX off.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONESCRIBE_WINDOWS_LINK_PREFIX)
if(TONESCRIBE_WINDOWS_LINK_PREFIX)
set(_prefix_libs "-lFLAC -lvorbisenc -lvorbisfile -lvorbis -logg -lpng16 -ljpeg -lz")
# CMake's MinGW platform file would set the Windows libraries alone: keep them after ours.
set(_windows_libs "-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32")
set(CMAKE_C_STANDARD_LIBRARIES "${_prefix_libs} ${_windows_libs}" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_prefix_libs} ${_windows_libs}" CACHE STRING "")
set(CMAKE_C_FLAGS_INIT "-isystem ${TONESCRIBE_WINDOWS_PREFIX}/include -DFLAC__NO_DLL")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${TONESCRIBE_WINDOWS_PREFIX}/include -DFLAC__NO_DLL")
endif()

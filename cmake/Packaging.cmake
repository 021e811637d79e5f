# The Debian package: `cpack -G DEB` in the build folder (CMake's own packager) writes
# tonescribe_<version>_amd64.deb from the install rules (cmake/Install.cmake). Its
# dependencies come from dpkg-shlibdeps over the ELF files it holds; ONNX Runtime travels
# inside and belongs to no Debian package, so it adds none (CPack runs dpkg-shlibdeps with
# --ignore-missing-info).
if(WIN32 OR APPLE)
    return()
endif()

set(CPACK_PACKAGE_NAME "tonescribe")
set(CPACK_PACKAGE_VENDOR "Tonescribe")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio-to-MIDI transcription plug-in (VST3, LV2) and command-line tool")
set(CPACK_PACKAGE_DESCRIPTION "Tonescribe records audio, or takes an audio file (WAV, AIFF, FLAC, MP3,
Ogg Vorbis), transcribes it with its own neural models and gives the notes back
as a standard MIDI file. This package holds the VST3 and LV2 plug-ins, the
Standalone application (tonescribe-standalone), the command-line tool
(tonescribe), the Python module tonescribe on the same engine and
tonescribe-dask, which transcribes whole collections on a Dask cluster.")
set(CPACK_PACKAGE_CONTACT "Tonescribe developers <tonescribe@tonescribe.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Stripped, as Debian's packages are: the Release build's symbols are of no use to a user.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tonescribe.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries at run time (dlopen), so dpkg-shlibdeps cannot see them: the
# editor window and the Standalone application need them all the same.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1, libfontconfig1")
if(TONESCRIBE_PYTHON_MODULE_BUILT)
    # The Python module is built for one Python version (its ABI is in its name), as dh_python3
    # would declare it, and takes numpy arrays; the Dask driver needs distributed, which the
    # plug-in and the tool do not: suggested only, since apt installs what a package recommends
    # and distributed would bring 340 MB of Python packages to every plug-in user.
    string(REPLACE "." ";" _version "${TONESCRIBE_PYTHON_VERSION}")
    list(GET _version 0 _major)
    list(GET _version 1 _minor)
    math(EXPR _next_minor "${_minor} + 1")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
        ", python3 (>= ${_major}.${_minor}~), python3 (<< ${_major}.${_next_minor}), python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
endif()
set(CPACK_GENERATOR "DEB")
# Only what the install rules name: not the test or benchmark folders.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)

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
Standalone application (tonescribe-standalone) and the command-line tool
(tonescribe).")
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
set(CPACK_GENERATOR "DEB")
# Only what the install rules name: not the test or benchmark folders.
set(CPACK_SOURCE_GENERATOR "")

include(CPack)

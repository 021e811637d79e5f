# What `cmake --install` and the Debian package put where (relative to the install prefix,
# /usr for the package, /usr/local by default):
#   lib/vst3/Tonescribe.vst3, lib/lv2/Tonescribe.lv2   the plug-ins
#   bin/tonescribe, bin/tonescribe-standalone          the tool and the Standalone application
#   lib/<multiarch>/tonescribe/libonnxruntime.so.1     the one copy of ONNX Runtime they all use
#   share/man/man1/                                    the manual pages of both programs
#   share/applications, share/metainfo, share/icons    the desktop entry, AppStream data, icons
#   share/bash-completion/completions/tonescribe       the tool's bash completion
#   share/doc/tonescribe/                              copyright, changelog, README, notices
# The plug-in folders and the run paths are set where the targets are made
# (plugin/CMakeLists.txt, tools/tonescribe_cli/CMakeLists.txt).
if(WIN32 OR APPLE)
    return()
endif()

install(FILES "${TONESCRIBE_ORT_RUNTIME_FILE}" DESTINATION "${CMAKE_INSTALL_LIBDIR_TONESCRIBE}")
install(FILES
        "${CMAKE_SOURCE_DIR}/cmake/debian/copyright"
        "${CMAKE_SOURCE_DIR}/README.md"
        "${TONESCRIBE_NODE_MODULES}/com.github.asus4.onnxruntime/ThirdPartyNotices.txt"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tonescribe")

# Manual pages and the changelog are installed compressed, as Debian's packages have them; gzip's
# -n leaves out the name and time stamp, so the same source gives the same bytes.
find_program(TONESCRIBE_GZIP gzip REQUIRED)
set(_compressed_dir "${CMAKE_BINARY_DIR}/compressed")
set(_compressed "")
set(_pages tonescribe.1 tonescribe-standalone.1)
if(TONESCRIBE_PYTHON_MODULE_BUILT)
    list(APPEND _pages tonescribe-dask.1)
endif()
foreach(_page IN LISTS _pages)
    set(_source "${CMAKE_SOURCE_DIR}/docs/man/${_page}")
    add_custom_command(OUTPUT "${_compressed_dir}/${_page}.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_compressed_dir}"
        COMMAND sh -c "${TONESCRIBE_GZIP} -9n -c '${_source}' > '${_compressed_dir}/${_page}.gz'"
        DEPENDS "${_source}" VERBATIM)
    list(APPEND _compressed "${_compressed_dir}/${_page}.gz")
    install(FILES "${_compressed_dir}/${_page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
set(_changelog "${CMAKE_SOURCE_DIR}/cmake/debian/changelog")
add_custom_command(OUTPUT "${_compressed_dir}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_compressed_dir}"
    COMMAND sh -c "${TONESCRIBE_GZIP} -9n -c '${_changelog}' > '${_compressed_dir}/changelog.gz'"
    DEPENDS "${_changelog}" VERBATIM)
list(APPEND _compressed "${_compressed_dir}/changelog.gz")
add_custom_target(tonescribe_compressed_docs ALL DEPENDS ${_compressed})
install(FILES "${_compressed_dir}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/tonescribe")

# Completion of the tool's options and files, found by bash-completion when the command is typed.
install(FILES "${CMAKE_SOURCE_DIR}/tools/tonescribe_cli/tonescribe.bash-completion"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions" RENAME tonescribe)

# The Standalone in desktop menus and software centres.
set(_desktop "${CMAKE_SOURCE_DIR}/resources/desktop")
install(FILES "${_desktop}/org.tonescribe.Tonescribe.desktop" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
install(FILES "${_desktop}/org.tonescribe.Tonescribe.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")
foreach(_size 16 24 32 48 64 128 256 512)
    install(FILES "${_desktop}/tonescribe-${_size}.png"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${_size}x${_size}/apps" RENAME tonescribe.png)
endforeach()
install(FILES "${_desktop}/tonescribe.svg" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps")

# What `cmake --install` and the Debian package put where (relative to the install prefix,
# /usr for the package, /usr/local by default):
#   lib/vst3/Tonescribe.vst3, lib/lv2/Tonescribe.lv2   the plug-ins, each with ONNX Runtime inside
#   bin/tonescribe, bin/tonescribe-standalone          the tool and the Standalone application
#   lib/tonescribe/libonnxruntime.so.1                 their copy of ONNX Runtime
#   share/doc/tonescribe/                              copyright, README, ONNX Runtime's notices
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

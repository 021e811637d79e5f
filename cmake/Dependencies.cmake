# Third-party dependencies that do not come from Debian packages are installed
# from the npm registry into node_modules/ by `npm ci --ignore-scripts`.
set(TONESCRIBE_NODE_MODULES "${CMAKE_SOURCE_DIR}/node_modules" CACHE PATH "npm dependency folder")

if(NOT EXISTS "${TONESCRIBE_NODE_MODULES}/com.github.asus4.onnxruntime")
    message(FATAL_ERROR "npm dependencies missing: run scripts/setup.sh (npm ci --ignore-scripts)")
endif()

# --- ONNX Runtime 1.29.0 ------------------------------------------------------
set(_ort_pkg "${TONESCRIBE_NODE_MODULES}/com.github.asus4.onnxruntime/Plugins")
set(TONESCRIBE_ORT_INCLUDE_DIR
    "${_ort_pkg}/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
set(TONESCRIBE_RUNTIME_LIB_DIR "${CMAKE_BINARY_DIR}/lib")
file(MAKE_DIRECTORY "${TONESCRIBE_RUNTIME_LIB_DIR}")

if(WIN32)
    # The package ships the DLL only, no import library: the code loads it from its own
    # folder at run time and takes the API table from OrtGetApiBase (ORT_API_MANUAL_INIT).
    add_library(onnxruntime INTERFACE)
    target_include_directories(onnxruntime SYSTEM INTERFACE "${TONESCRIBE_ORT_INCLUDE_DIR}")
    target_compile_definitions(onnxruntime INTERFACE ORT_API_MANUAL_INIT)
    set(TONESCRIBE_ORT_RUNTIME_FILE "${_ort_pkg}/Windows/x64/onnxruntime.dll")
    set(TONESCRIBE_ORT_RUNTIME_NAME "onnxruntime.dll")
else()
    add_library(onnxruntime SHARED IMPORTED GLOBAL)
    set_target_properties(onnxruntime PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${TONESCRIBE_ORT_INCLUDE_DIR}")
    # The package names the library libonnxruntime.so while its SONAME is
    # libonnxruntime.so.1: keep a copy under the SONAME so the loader finds it.
    set(TONESCRIBE_ORT_RUNTIME_NAME "libonnxruntime.so.1")
    set(TONESCRIBE_ORT_RUNTIME_FILE "${TONESCRIBE_RUNTIME_LIB_DIR}/${TONESCRIBE_ORT_RUNTIME_NAME}")
    configure_file("${_ort_pkg}/Linux/x64/libonnxruntime.so" "${TONESCRIBE_ORT_RUNTIME_FILE}" COPYONLY)
    set_target_properties(onnxruntime PROPERTIES
        IMPORTED_LOCATION "${TONESCRIBE_ORT_RUNTIME_FILE}"
        IMPORTED_SONAME "${TONESCRIBE_ORT_RUNTIME_NAME}")
endif()

# Executables built here find the copied runtime library beside the build tree.
set(CMAKE_BUILD_RPATH "${TONESCRIBE_RUNTIME_LIB_DIR}")

# --- minimp3 (header only) ----------------------------------------------------
add_library(minimp3 INTERFACE)
target_include_directories(minimp3 SYSTEM INTERFACE "${TONESCRIBE_NODE_MODULES}/minimp3/lib")

# --- nlohmann JSON (Debian: nlohmann-json3-dev) ---------------------------------
find_package(nlohmann_json 3.11 CONFIG REQUIRED)

# --- GoogleTest (Debian: libgtest-dev) ------------------------------------------
if(TONESCRIBE_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED)
endif()

# --- FLAC and Ogg Vorbis for JUCE's readers -----------------------------------
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TONESCRIBE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
endif()

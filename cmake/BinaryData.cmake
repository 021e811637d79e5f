# juce_add_binary_data rewrites its list of input files at every configure, and juceaide's
# rule depends on that list: every `cmake` run (scripts/build.sh runs one each time) then
# regenerated and recompiled the embedded data and relinked everything above it. This
# wrapper calls JUCE's function and, when the list's content is unchanged, puts back the
# earlier file with its earlier time stamp (file(COPY) keeps time stamps), so an unchanged
# tree builds nothing.
function(juce_add_binary_data target)
    set(_list "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode/input_file_list")
    set(_saved_dir "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/saved_input_file_list")
    if(EXISTS "${_list}")
        file(REMOVE_RECURSE "${_saved_dir}")
        file(COPY "${_list}" DESTINATION "${_saved_dir}")
    endif()

    _juce_add_binary_data(${target} ${ARGN})

    if(EXISTS "${_saved_dir}/input_file_list")
        file(READ "${_saved_dir}/input_file_list" _before)
        file(READ "${_list}" _after)
        if(_before STREQUAL _after)
            get_filename_component(_list_dir "${_list}" DIRECTORY)
            file(COPY "${_saved_dir}/input_file_list" DESTINATION "${_list_dir}")
        endif()
        file(REMOVE_RECURSE "${_saved_dir}")
    endif()
endfunction()

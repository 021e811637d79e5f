# tonescribe_add_subfolders(<cache variable>): adds every folder below the current one
# that has a CMakeLists.txt. When the cache variable (a ;-list of folder names) is not
# empty, only the folders it names are added.
function(tonescribe_add_subfolders selection)
    file(GLOB _dirs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
    foreach(_dir IN LISTS _dirs)
        get_filename_component(_name "${_dir}" NAME)
        if(${selection} AND NOT _name IN_LIST ${selection})
            continue()
        endif()
        if(IS_DIRECTORY "${_dir}" AND EXISTS "${_dir}/CMakeLists.txt")
            add_subdirectory("${_dir}")
        endif()
    endforeach()
endfunction()

# Every folder of the build is named by an add_subdirectory line of its parent. A folder
# that has a CMakeLists.txt but is named nowhere would silently not build (its tests would
# silently not run), so configuring stops instead:
#
#   add_subdirectory(A)
#   add_subdirectory(B)
#   mox_check_folders_added(<folder>)   # <folder> relative to the calling CMakeLists.txt
function(mox_check_folders_added folder)
  get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)
  cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE base)
  string(REGEX REPLACE "/$" "" base "${base}")
  file(GLOB lists CONFIGURE_DEPENDS "${base}/*/CMakeLists.txt")
  foreach(list IN LISTS lists)
    get_filename_component(child "${list}" DIRECTORY)
    if(NOT child IN_LIST added)
      file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${child}")
      file(RELATIVE_PATH parent "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_LIST_FILE}")
      message(FATAL_ERROR "${name} has a CMakeLists.txt but no add_subdirectory line in ${parent}")
    endif()
  endforeach()
endfunction()

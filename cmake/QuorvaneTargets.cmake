# Helpers that keep the folder CMake files small: sources are picked up by glob, so adding a
# file to a folder needs no CMake edit.

# quorvane_sources(<out-var> <folder>...) collects the .cpp files of the given folders
# (relative to the repository root, not recursive).
function(quorvane_sources out)
  set(files)
  foreach(folder IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  # A folder that has no code yet still gives a valid (empty) library.
  list(FILTER files INCLUDE REGEX "\\.cpp$")
  if(NOT files)
    set(empty ${PROJECT_BINARY_DIR}/generated/empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// placeholder translation unit of a folder without sources\n")
    endif()
    set(files ${empty})
  endif()
  foreach(folder IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND files ${headers})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Common settings of every project target: includes from the repository root.
function(quorvane_target_defaults target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
endfunction()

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
  quorvane_unity_build(${target})
endfunction()

# A program (not a library) of the sanitizer build takes the address sanitizer's defaults
# (sanitizers/AsanDefaultOptions.cpp): the runtime reads them from the program itself.
function(quorvane_program_defaults target)
  quorvane_target_defaults(${target})
  if("address" IN_LIST QUORVANE_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/sanitizers/AsanDefaultOptions.cpp)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/sanitizers/AsanDefaultOptions.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Unity build: the target's .cpp files are compiled in groups, each group as one translation
# unit, so that heavy headers (GoogleTest, Qt, Eigen) are parsed once per group instead of once
# per file. A file's group is fixed by a hash of its path, and the number of groups only ever
# doubles or halves, so adding a file never puts two existing files together: a name clash can
# only involve the new file. File-local names (anonymous namespaces, statics, file-scope using
# directives) share the group's scope and must not clash. A file that cannot join sets
# SKIP_UNITY_BUILD_INCLUSION; generated sources (moc, resources) have no group and compile alone.
option(QUORVANE_UNITY_BUILD "Compile each target's sources in hashed groups" ON)
set(QUORVANE_UNITY_GROUP_SIZE 16 CACHE STRING "Largest average number of files per unity group")

function(quorvane_unity_build target)
  if(NOT QUORVANE_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  set(groups 1)
  set(capacity ${QUORVANE_UNITY_GROUP_SIZE})
  while(capacity LESS count)
    math(EXPR groups "${groups} * 2")
    math(EXPR capacity "${capacity} * 2")
  endwhile()
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    string(MD5 hash "${rel}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR group "0x${hash} % ${groups}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${target}_${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

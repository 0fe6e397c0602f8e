# The include check: fails the build when a file includes a header of a
# library its target does not link, or a private header (a library's detail/
# folder, or one listed in its KZR_PRIVATE_HEADERS) from outside that library
# and its tests. A shared include root lets such a line compile; this keeps
# the layers anyway.
#
# At configure time every target's sources and links go to a manifest; the
# check_includes.py target reads it with the #include lines of the tree and
# runs again whenever a source, a header or the manifest changes.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kzr_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kzr_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# One line per target: name, type, folder of its CMakeLists.txt, library
# folder, private headers, sources, links, interface links; tabs between
# fields, ";" inside them.
function(kzr_include_check)
  kzr_targets_below(${CMAKE_CURRENT_SOURCE_DIR} targets)
  set(manifest "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    set(fields ${target} ${type})
    foreach(property SOURCE_DIR KZR_DIR KZR_PRIVATE_HEADERS SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(NOT value)
        set(value "")
      endif()
      string(REPLACE ";" "," value "${value}")
      list(APPEND fields "${value}")
    endforeach()
    list(JOIN fields "\t" line)
    string(APPEND manifest "${line}\n")
  endforeach()
  set(manifest_path ${CMAKE_CURRENT_BINARY_DIR}/include_check/manifest.tsv)
  # Written through a copy that changes only when the content does, so a
  # reconfigure alone does not rerun the check.
  file(WRITE ${manifest_path}.new "${manifest}")
  configure_file(${manifest_path}.new ${manifest_path} COPYONLY)

  file(GLOB_RECURSE checked CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.h ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dodozadi/*.h ${CMAKE_CURRENT_SOURCE_DIR}/dodozadi/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/jarvault/*.h ${CMAKE_CURRENT_SOURCE_DIR}/jarvault/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.h ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.h)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_includes.py)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/include_check/passed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${script} ${manifest_path} ${CMAKE_CURRENT_SOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${script} ${manifest_path} ${checked}
    COMMENT "Checking that every include is of a linked library"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS ${stamp})
endfunction()

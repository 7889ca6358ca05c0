# Each library of src/ names the headers that the rest of the program may include; every other
# header in its folder is private to it. tarvelin_public_headers(FOLDER header...) records the
# names; tarvelin_check_header_boundaries() adds a build step that fails when a file of src/
# outside FOLDER includes one of FOLDER's private headers. Tests, benchmarks and fuzz targets
# may reach into a library and are not checked.

function(tarvelin_public_headers folder)
  set_property(GLOBAL APPEND PROPERTY TARVELIN_HEADER_FOLDERS ${folder})
  set_property(GLOBAL PROPERTY TARVELIN_PUBLIC_HEADERS_${folder} ${ARGN})
endfunction()

function(tarvelin_check_header_boundaries)
  get_property(folders GLOBAL PROPERTY TARVELIN_HEADER_FOLDERS)
  set(rules "set(FOLDERS \"${folders}\")\n")
  foreach(folder IN LISTS folders)
    get_property(headers GLOBAL PROPERTY TARVELIN_PUBLIC_HEADERS_${folder})
    string(APPEND rules "set(PUBLIC_${folder} \"${headers}\")\n")
  endforeach()
  set(rules_file ${CMAKE_BINARY_DIR}/header_boundaries_rules.cmake)
  file(CONFIGURE OUTPUT ${rules_file} CONTENT "${rules}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h
       ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_header_boundaries.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/header_boundaries.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules_file} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
            -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${rules_file} ${script}
    COMMENT "Checking that each library's private headers stay private"
    VERBATIM)
  add_custom_target(header_boundaries ALL DEPENDS ${stamp})
endfunction()

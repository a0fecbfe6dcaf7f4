# Generation of per-test definitions and directory units from declarations.

# zav_generate_decls(OUTVAR DECL...): generates <test>_entry.h and
# <test>_defs.h into ZAV_GEN_DIR for each declaration; OUTVAR receives the
# generated files so a target can depend on them.
function(zav_generate_decls outvar)
  set(outputs)
  foreach(decl IN LISTS ARGN)
    get_filename_component(test ${decl} NAME_WE)
    get_filename_component(abs ${decl} ABSOLUTE)
    set(gen ${ZAV_GEN_DIR}/${test}_entry.h ${ZAV_GEN_DIR}/${test}_defs.h)
    add_custom_command(
      OUTPUT ${gen}
      COMMAND zavgen decl ${abs} ${ZAV_GEN_DIR}
      DEPENDS zavgen ${abs}
      COMMENT "zavgen ${test}"
      VERBATIM)
    list(APPEND outputs ${gen})
  endforeach()
  set(${outvar} ${outputs} PARENT_SCOPE)
endfunction()

# zav_read_list(LIST OUTVAR): the tests of a product list, in directory
# order. A row is "<test> <family> board|host" ('#' starts a comment); a row
# of another shape, such as one without its family, stops the configuration
# naming the file and line. zavgen checks the family names themselves when
# it generates the directory (host-tools/zavgen/product_list.h).
function(zav_read_list list outvar)
  get_filename_component(abs ${list} ABSOLUTE)
  file(READ ${abs} content)
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(tests)
  set(line_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    string(REGEX REPLACE "#.*" "" row "${line}")
    string(STRIP "${row}" row)
    if(row STREQUAL "")
      continue()
    endif()
    if(NOT row MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+[A-Za-z0-9_]+[ \t]+(board|host)$")
      message(FATAL_ERROR "${abs}:${line_no}: expected '<test> <family> board|host', found '${row}'")
    endif()
    list(APPEND tests ${CMAKE_MATCH_1})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
  set(${outvar} ${tests} PARENT_SCOPE)
endfunction()

# zav_add_catalog(TARGET LIST DECLDIR MODULES): a library holding the
# directory unit generated from LIST, linked against the test modules.
function(zav_add_catalog target list decldir modules)
  get_filename_component(abs ${list} ABSOLUTE)
  set(out ${ZAV_GEN_DIR}/${target}.cpp)
  zav_read_list(${abs} tests)
  set(deps)
  foreach(test IN LISTS tests)
    list(APPEND deps ${decldir}/${test}.zav ${ZAV_GEN_DIR}/${test}_defs.h)
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND zavgen catalog ${abs} ${out} ${decldir}
    DEPENDS zavgen ${abs} ${deps}
    COMMENT "zavgen directory ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${ZAV_GEN_DIR})
  target_link_libraries(${target} PUBLIC ${modules})
endfunction()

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

# zav_add_catalog(TARGET LIST DECLDIR MODULES): a library holding the
# directory unit generated from LIST, linked against the test modules.
function(zav_add_catalog target list decldir modules)
  get_filename_component(abs ${list} ABSOLUTE)
  set(out ${ZAV_GEN_DIR}/${target}.cpp)
  file(STRINGS ${abs} lines REGEX "^[A-Za-z_]")
  set(deps)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[A-Za-z_0-9]+" test "${line}")
    list(APPEND deps ${decldir}/${test}.zav ${ZAV_GEN_DIR}/${test}_defs.h)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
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

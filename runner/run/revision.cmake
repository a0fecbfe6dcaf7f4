# Writes OUT, a source file defining zavrun::buildRevision() as the
# revision of SOURCE_DIR ("git describe --always --dirty"), or "unknown"
# when it is not a git checkout. Run at every build; OUT changes only when
# the revision does. A script sets no policies of its own: take the
# project's, so file(CONFIGURE) evaluates as the project does, silently.
cmake_policy(VERSION 3.25)
set(revision unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND described)
    set(revision ${described})
  endif()
endif()
file(CONFIGURE OUTPUT ${OUT} CONTENT
"// Generated at build time from the source's git revision.
#include \"runs.h\"

const char *zavrun::buildRevision()
{
    return \"@revision@\";
}
" @ONLY)

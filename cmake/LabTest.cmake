# Lab tests: a private LAN of network namespaces (scripts/lab) with independent peers
# (avahi-daemon, python3-zeroconf). They need root (skipped otherwise) and are labelled `lab`.
#
#   mox_lab_test(<name> <script.py> [LAB_OPTIONS <scripts/lab run options>...]
#                [ENVIRONMENT <VAR=value>...])
#
# One lab per test: scripts/lab builds it, runs the script (relative to the calling folder)
# inside it with the system's python3, and deletes it when the test ends. ENVIRONMENT names
# the programs the script drives (the lab tools, the app).
find_program(MOX_LAB_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)

function(mox_lab_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 LAB "" "" "LAB_OPTIONS;ENVIRONMENT")
  if(LAB_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mox_lab_test(${name}): unknown arguments ${LAB_UNPARSED_ARGUMENTS}")
  endif()
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/Lab/run-lab-test ${LAB_LAB_OPTIONS} --
                   ${MOX_LAB_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES LABELS lab SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT "${LAB_ENVIRONMENT}")
endfunction()

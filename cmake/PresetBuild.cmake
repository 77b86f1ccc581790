# Another preset built inside this build (the web site, the Windows programs), and the test that
# stands in for a suite whose tools are missing.

# A target, built with ALL, that builds preset `preset` (its folder `binary_dir` under the source
# tree) whenever this build is built: configured once, after which that build notices its own
# changes. A build of its own, not a part of this one's make: its own jobs, none of this one's
# make flags. Further arguments name the targets of that build to make (none: all of them).
function(qlm_preset_build target preset binary_dir comment)
  set(targets "")
  if(ARGN)
    list(JOIN ARGN " " names)
    set(targets " --target ${names}")
  endif()
  add_custom_target(${target} ALL
    COMMAND sh -c "[ -f ${binary_dir}/CMakeCache.txt ] || '${CMAKE_COMMAND}' --preset ${preset} >/dev/null"
    COMMAND env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL
            sh -c "'${CMAKE_COMMAND}' --build --preset ${preset} -j \"\${CMAKE_BUILD_PARALLEL_LEVEL:-4}\"${targets}"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "${comment}"
    VERBATIM USES_TERMINAL)
endfunction()

# Without the tools a suite needs its tests fail, saying why, rather than vanish: one test `name`
# under `label` that prints `why` and fails.
function(qlm_missing_tools_test name label why)
  add_test(NAME ${name} COMMAND sh -c "echo '${why}'; exit 1")
  set_tests_properties(${name} PROPERTIES LABELS ${label})
endfunction()

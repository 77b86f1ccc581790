# qlm_program(<name> <logic>) makes a program's executable from its logic library and the main
# beside it: on a terminal build, main.cpp with the terminal port, into the build folder (on a
# Windows build with the Windows console's port, as NAME.exe); on a page build (emscripten),
# web_main.cpp as a module of the site (qlm_web_program, console/web).
function(qlm_program name logic)
  if(EMSCRIPTEN)
    add_executable(${name} web_main.cpp)
    target_link_libraries(${name} PRIVATE ${logic})
    qlm_web_program(${name})
  else()
    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE ${logic} qlm_port)
    # The C++ runtime linked in: each caller's process then holds only the few pages of it the
    # program uses, not the shared library's relocated tables, and starts without loading it.
    # The sanitizers bring their own runtime and keep the shared one.
    if(NOT QLM_SANITIZE AND NOT QLM_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
      target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

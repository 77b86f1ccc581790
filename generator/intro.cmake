# The intro dissolve: mkintro (tools/) scatters the picture generator/intro.ans into the stream
# that draws it cell by cell, and the stream is embedded into qlmapp_logic as qlm_intro. Editing
# the picture or the tool remakes the stream.
set(QLM_INTRO_ANS ${CMAKE_CURRENT_SOURCE_DIR}/intro.ans)
set(QLM_INTRO_STREAM ${CMAKE_CURRENT_BINARY_DIR}/intro.stream)

add_custom_command(
  OUTPUT ${QLM_INTRO_STREAM}
  COMMAND mkintro ${QLM_INTRO_ANS} ${QLM_INTRO_STREAM}
  DEPENDS mkintro ${QLM_INTRO_ANS}
  COMMENT "Scattering the intro picture into its dissolve stream"
  VERBATIM)
qlm_embed(${CMAKE_CURRENT_BINARY_DIR}/intro_stream.cpp ${QLM_INTRO_STREAM} qlm_intro)
target_sources(qlmapp_logic PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/intro_stream.cpp)

# The tests remake the stream from the picture to hold the tool to its rules.
target_compile_definitions(qlmapp_logic INTERFACE
  QLM_MKINTRO="$<TARGET_FILE:mkintro>" QLM_INTRO_ANS="${QLM_INTRO_ANS}")

# qlm_embed(<out.cpp> <input file> <symbol>) adds a build step that writes <out.cpp> defining
#   extern const unsigned char <symbol>[];  extern const unsigned long <symbol>_len;
# from the bytes of <input file>, read as hex so that every byte survives exactly.
set(QLM_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(qlm_embed out input symbol)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${out} -DSYM=${symbol} -P ${QLM_EMBED_SCRIPT}
    DEPENDS ${input} ${QLM_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()

# cmake -DIN=file -DOUT=file.cpp -DSYM=name -P embed_file.cmake
# Writes a C++ source holding the bytes of IN as an array named SYM and its length as SYM_len.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){20})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}"
  "// Generated from ${IN}; do not edit.\n"
  "extern const unsigned char ${SYM}[];\n"
  "extern const unsigned long ${SYM}_len;\n"
  "const unsigned char ${SYM}[] = {\n${bytes}\n0x00};\n"
  "const unsigned long ${SYM}_len = ${len};\n")

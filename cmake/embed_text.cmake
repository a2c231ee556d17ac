# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
# Writes a C++ file defining `extern const char* const SYMBOL` with the
# input's text, every byte a hexadecimal escape in adjacent string
# literals, so no byte of the text needs quoting.
file(READ ${INPUT} text HEX)
string(LENGTH "${text}" hexlen)
set(body "")
set(i 0)
while(i LESS hexlen)
  string(SUBSTRING "${text}" ${i} 4096 piece)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
  string(APPEND body "    \"${piece}\"\n")
  math(EXPR i "${i} + 4096")
endwhile()
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\nextern const char* const ${SYMBOL};\nconst char* const ${SYMBOL} =\n${body}    \"\";\n")

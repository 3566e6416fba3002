# Turns the two message files into a C++ source holding their bytes, so the
# texts are part of the program and no file has to be found at run time.
function(embed var file out_var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out_var} "extern const unsigned char ${var}[] = {${hex} 0};\nextern const unsigned long ${var}Size = sizeof(${var}) - 1;\n" PARENT_SCOPE)
endfunction()
embed(kMessagesEn ${EN} en)
embed(kMessagesJa ${JA} ja)
file(WRITE ${OUT} "// Generated from resources/messages.*.txt; do not edit.\nnamespace rtsp {\n${en}${ja}}\n")

# Turns the two message files and the dialog texts into a C++ source holding their bytes, so the
# texts are part of the program and no file has to be found at run time.
function(embed var file out_var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out_var} "extern const unsigned char ${var}[] = {${hex} 0};\nextern const unsigned long ${var}Size = sizeof(${var}) - 1;\n" PARENT_SCOPE)
endfunction()
embed(kMessagesEn ${EN} en)
embed(kMessagesJa ${JA} ja)

# The texts of the dialog templates: one file pair per dialog id in
# resources/dialogs ("<dialogId>.en.txt", "<dialogId>.ja.txt"), joined into one
# table per language where "@<dialogId>" opens each dialog's lines.
function(join_dialogs lang out_file)
  file(GLOB files ${DIALOGS}/*.${lang}.txt)
  list(SORT files)
  set(joined "")
  foreach(f ${files})
    get_filename_component(name ${f} NAME)
    string(REGEX REPLACE "\\..*$" "" dialog_id "${name}")
    file(READ ${f} body)
    string(APPEND joined "@${dialog_id}\n${body}\n")
  endforeach()
  file(WRITE ${out_file} "${joined}")
endfunction()
join_dialogs(en ${OUT}.dialogs.en)
join_dialogs(ja ${OUT}.dialogs.ja)
embed(kDialogTextsEn ${OUT}.dialogs.en den)
embed(kDialogTextsJa ${OUT}.dialogs.ja dja)
file(WRITE ${OUT} "// Generated from resources/messages.*.txt and resources/dialogs; do not edit.\nnamespace rtsp {\n${en}${ja}${den}${dja}}\n")

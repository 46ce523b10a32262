# cmake -DROOT=<strings folder> -DOUT=<file.cpp> -P EmbedStrings.cmake
# Writes every <language>/<Table>/<file>.strings below ROOT as a byte array.
file(GLOB_RECURSE _files RELATIVE ${ROOT} ${ROOT}/*.strings)
list(SORT _files)
set(_arrays "")
set(_entries "")
set(_i 0)
foreach(_f ${_files})
  string(REPLACE "/" ";" _parts "${_f}")
  list(LENGTH _parts _n)
  if(NOT _n EQUAL 3)
    message(FATAL_ERROR "string table ${_f}: expected <language>/<Table>/<file>.strings")
  endif()
  list(GET _parts 0 _lang)
  list(GET _parts 1 _table)
  file(READ ${ROOT}/${_f} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _hex "${_hex}")
  string(APPEND _arrays "const unsigned char file${_i}[] = {${_hex}0};\n")
  string(APPEND _entries "    {\"${_lang}\", \"${_table}\", \"${_f}\", file${_i}, sizeof(file${_i}) - 1},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
set(_text "// Generated from resources/strings by cmake/EmbedStrings.cmake. Do not edit.
#include \"keloCore/Localization.h\"

namespace {
${_arrays}}  // namespace

namespace kelo::Localization::detail {
const EmbeddedFile kEmbeddedFiles[] = {
${_entries}    {nullptr, nullptr, nullptr, nullptr, 0},
};
}  // namespace kelo::Localization::detail
")
file(WRITE ${OUT}.new "${_text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)

# cmake -P embed_page.cmake OUT=<file.cpp> DIR=<page folder>
# Writes the page's files into a C++ source as one table of assets.
set(body "")
set(entries "")
set(n 0)
set(names index.html app.js style.css)
set(mimes text/html text/javascript text/css)
foreach(name mime IN ZIP_LISTS names mimes)
  file(READ "${DIR}/${name}" text)
  string(FIND "${text}" ")lumaspire_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} contains the raw string delimiter")
  endif()
  string(APPEND body "constexpr char kFile${n}[] = R\"lumaspire_page(${text})lumaspire_page\";\n")
  string(APPEND entries "    platform::webview::Asset{\"${name}\", \"${mime}\", {kFile${n}, sizeof kFile${n} - 1}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Generated from apps/client-ui/page by embed_page.cmake.\n"
  "#include \"client-ui/page_assets.h\"\n\n#include <array>\n\nnamespace client_ui {\nnamespace {\n\n"
  "${body}\nconst std::array<platform::webview::Asset, ${n}> kAssets = {\n${entries}};\n\n}  // namespace\n\n"
  "std::span<const platform::webview::Asset> page_assets() { return kAssets; }\n\n}  // namespace client_ui\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

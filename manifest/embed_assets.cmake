# Turns every file under PAGE_DIR into one generated C++ file holding the asset table.
# Run as: cmake -DPAGE_DIR=... -DOUTPUT=... -P embed_assets.cmake
file(GLOB_RECURSE files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ ${PAGE_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  if(hex_len EQUAL 0)
    set(bytes "0")
    set(size 0)
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    math(EXPR size "${hex_len} / 2")
  endif()
  string(APPEND arrays "alignas(8) const std::uint8_t a${index}[] = {${bytes}};\n")
  string(APPEND entries "    Asset{\"/${rel}\", std::span<const std::uint8_t>(a${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the page folder at build time; do not edit.
#include <array>
#include <cstdint>
#include <span>

#include \"manifest/manifest.hpp\"

namespace manifest::detail {
namespace {
${arrays}
const std::array<Asset, ${index}> kAssets = {
${entries}};
}  // namespace

std::span<const Asset> generated_assets() { return kAssets; }
}  // namespace manifest::detail
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

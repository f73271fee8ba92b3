# Writes OUTPUT: a C++ source whose functions return the bytes of the page's texts and of the
# program's icon (ICON), so the program serves them without reading a file. Run as:
# cmake -DOUTPUT=... -DSOURCE_DIR=... -DICON=... -P embed.cmake
# A text named by a folder's list (studio/modules.txt) is its files joined in the listed order.
set(texts
  "index_html index.html"
  "studio_css studio.css"
  "studio_js studio/modules.txt"
  "tester_js tester.js"
  "guide guide.md"
  "icon_png ${ICON}")

string(REPEAT "." 128 line)

set(code "// Generated from the files in src/page at build time; edit those, not this.\n")
string(APPEND code "#include \"page/assets.hpp\"\n\nnamespace movra::page {\n")
foreach(entry IN LISTS texts)
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 0 function)
  list(GET parts 1 file)
  if(file MATCHES "modules\\.txt$")
    get_filename_component(folder "${file}" DIRECTORY)
    file(STRINGS "${SOURCE_DIR}/${file}" modules REGEX "^[^#]")
    set(hex "")
    foreach(module IN LISTS modules)
      file(READ "${SOURCE_DIR}/${folder}/${module}" part HEX)
      string(APPEND hex "${part}")
    endforeach()
  elseif(IS_ABSOLUTE "${file}")
    file(READ "${file}" hex HEX)
  else()
    file(READ "${SOURCE_DIR}/${file}" hex HEX)
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # One string literal of \x escapes per 32 bytes (128 characters); adjacent literals join into one.
  # Whole-text regular expressions: a loop over pieces would copy the text once per piece.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "(${line})" "\\1\"\n        \"" escaped "${escaped}")
  set(literal "\n        \"${escaped}\"")
  string(APPEND code "\nstd::string_view ${function}() {\n    static constexpr char bytes[] =${literal};\n")
  string(APPEND code "    return {bytes, ${size}};\n}\n")
endforeach()
string(APPEND code "\n}  // namespace movra::page\n")
file(WRITE "${OUTPUT}" "${code}")

# Writes the page's files into a C++ source as byte arrays:
#   cmake -DOUTPUT=file.cpp -DFILES="Name=path;Name=path" -P EmbedFiles.cmake
# A generated source rather than Qt resources: the bytes are plain constants, so reading
# them costs nothing, a static library needs no resource initialisation, and the program
# has no resource file system to look things up in.
set(body "// Generated from the page's files by EmbedFiles.cmake; do not edit.\n")
string(APPEND body "#include \"batch/map/MapPageFiles.h\"\n\nnamespace {\n\n")
set(functions "")
foreach(entry IN LISTS FILES)
    string(REGEX MATCH "^([A-Za-z]+)=(.*)$" matched "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    string(APPEND body "const unsigned char ${name}Bytes[] = {\n${bytes}0};\n\n")
    string(APPEND functions "QByteArrayView ${name}() {\n    return QByteArrayView(reinterpret_cast<const char*>(${name}Bytes), ${size});\n}\n\n")
endforeach()
string(APPEND body "} // namespace\n\nnamespace MapPageFiles {\n\n${functions}} // namespace MapPageFiles\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

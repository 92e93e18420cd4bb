# Run by `cmake --install`: writes the desktop entry with the program's full path below the
# prefix chosen at install time (without DESTDIR, which only stages the files).

set(program "${CMAKE_INSTALL_PREFIX}/${SUCHFALKE_ENTRY_PROGRAM}")
# Exec quotes its argument and escapes " ` $ \ in it; the entry's string value then doubles
# every backslash, and a literal % is written %%.
string(REPLACE "\\" "\\\\" exec "${program}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(SUCHFALKE_EXEC "\"${exec}\"")

set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${SUCHFALKE_ENTRY_NAME}")
message(STATUS "Installing: ${entry}")
configure_file("${SUCHFALKE_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

#pragma once

#include <QByteArrayView>

// The page's own files, built into the program (EmbedFiles.cmake writes their bytes into a
// source at build time), so the page needs nothing beside the program.
namespace MapPageFiles {

QByteArrayView Html();
QByteArrayView Css();
QByteArrayView Js();

} // namespace MapPageFiles

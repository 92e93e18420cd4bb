#pragma once

#include <QString>
#include <QStringView>

// When two queries are the same query.
namespace QueryKey {

// The form in which queries are compared: trimmed, every run of white space (spaces, tabs,
// line ends, no-break and the other Unicode spaces) one space, Unicode NFC, case folded
// (Qt's simple folding: "ẞ" and "ß" are one, "ß" and "ss" are not). An empty key is a
// query of nothing but white space, to be skipped.
QString Of(QStringView query);

} // namespace QueryKey

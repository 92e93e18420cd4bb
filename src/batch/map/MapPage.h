#pragma once

#include "batch/map/MapModel.h"
#include "batch/map/MapRows.h"

#include <QByteArray>
#include <QList>

class QIODevice;

// The keyword map as one self-contained HTML file: the page's own style and script inline,
// the data as one JSON block, nothing fetched from anywhere when it is opened.
namespace MapPage {

enum class Language { German, English };

// The page of an earlier output (jsonl or csv of the batch program, or the window's CSV
// export). Throws Failure naming the line when the input is none of them, and
// "Stream-Schreibfehler" when the device takes the bytes only in part.
void WriteFromFile(const QByteArray& input, Language language, QIODevice* out);

// The page of the queries of a run.
void Write(const QList<MapRows::QueryRow>& rows, Language language, QIODevice* out);

// The page's bytes.
QByteArray Page(const MapModel& model, Language language);

// The inline script and style exactly as the page carries them, and the policy that
// allows those two and nothing else.
QByteArrayView Script();
QByteArrayView Style();
QByteArray ContentSecurityPolicy();

// The id of the JSON data block: <script type="application/json" id="map-data">.
inline constexpr char DataBlockId[] = "map-data";

} // namespace MapPage

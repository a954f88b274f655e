#pragma once
// Internal to the toolkit: the process's Qt application object and conversions between the
// toolkit's value types and Qt's. Nothing outside src/toolkit/ includes this header.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/geometry.hpp"

namespace toolkit::detail {

// Makes sure a QGuiApplication exists. When none does, creates one on the "offscreen" platform
// that lives for the rest of the process, so fonts and images work without a display.
void ensure_gui_application();

// True while the application object is the headless one ensure_gui_application made.
bool owns_headless_application();

// Destroys the headless application object so a windowed one can take its place. Every QFont
// and TextRenderer made under it must be gone by then.
void drop_headless_application();

inline QColor to_qcolor(Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
inline QRectF to_qrect(const Rect& r) { return QRectF(r.x0, r.y0, r.width(), r.height()); }
inline QPointF to_qpoint(Point p) { return QPointF(p.x, p.y); }

// UTF-8 decoded for Qt, remembering where each UTF-16 unit came from. Invalid bytes become
// U+FFFD one byte at a time, so every byte offset still maps back.
struct DecodedText {
    QString text;
    // byte_of[i] is the byte offset of UTF-16 unit i; byte_of[text.size()] is the input's size.
    std::vector<size_t> byte_of;
};
DecodedText decode_utf8(std::string_view bytes);
// The same decoding without the offsets.
QString qstring_from_utf8(std::string_view bytes);

// The UTF-8 form of a Qt string (unpaired surrogates become U+FFFD).
std::string to_utf8(const QString& text);

}  // namespace toolkit::detail

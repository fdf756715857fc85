#pragma once
// The station's colours. Every screen draws with these names.

#include <QColor>
#include <QString>

namespace pal {

inline const QColor BG{0x07, 0x09, 0x0d};
inline const QColor PANEL{0x10, 0x14, 0x1b};
inline const QColor PANEL_2{0x16, 0x1b, 0x24};
inline const QColor EDGE{0x23, 0x2a, 0x36};
inline const QColor TEXT{0xee, 0xf2, 0xf7};
inline const QColor MUTED{0x7d, 0x87, 0x96};
inline const QColor RED{0xe0, 0x30, 0x3a};
inline const QColor RED_DARK{0x9f, 0x1f, 0x27};
inline const QColor GREEN{0x16, 0xc7, 0x5a};
inline const QColor GREEN_DARK{0x0c, 0x8a, 0x3c};
inline const QColor AMBER{0xf4, 0xb4, 0x00};

// Colours used at single places.
inline const QColor CANCELLED_GREY{0x4a, 0x52, 0x60};
inline const QColor AMBER_DARK{0xc9, 0x94, 0x00};   // hover of amber buttons
inline const QColor WHITE{0xff, 0xff, 0xff};
inline const QColor WHITE_HOVER{0xe8, 0xe8, 0xe8};
inline const QColor BEAM{0xff, 0x5a, 0x63};         // laser beam line
inline const QColor DELETE_TEXT{0xff, 0x8a, 0x8a};  // text of Delete buttons

// Colour of a part status in RECENT PARTS.
inline QColor status_color(const QString& status)
{
    if (status == QLatin1String("PASS")) return GREEN;
    if (status == QLatin1String("FAIL")) return RED;
    if (status == QLatin1String("LASED")) return AMBER;
    if (status == QLatin1String("CANCELLED")) return CANCELLED_GREY;
    return MUTED;
}

} // namespace pal

/*
 * Stores the client's logo as a PNG of limited size, removes it, and works out the sizes for
 * drawing it. Failed reads, writes and removals are thrown as FileError; the size functions only
 * calculate, and give an invalid QSize for a side of zero or less.
 */
#include "app/client_logo.h"

#include "common/errors.h"
#include "common/log.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

void store_client_logo(const QString& source, const QString& dest)
{
    QImageReader reader(source);
    QImage img = reader.read();
    if (img.isNull())
        throw FileError(QStringLiteral("Could not read the picture %1: %2").arg(source, reader.errorString()));
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (img.width() > 1200 || img.height() > 400) {
        // Fit 1200 × 400 keeping the proportions (never enlarged).
        const double f = std::min(1200.0 / img.width(), 400.0 / img.height());
        // 2400 × 600 gives f = 0.5, so 1200 × 300. The lower limit of 1 keeps a very thin picture
        // from rounding to nothing.
        const int w = std::max(1, int(std::lround(img.width() * f)));
        const int h = std::max(1, int(std::lround(img.height() * f)));
        img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QSaveFile out(dest);
    // QSaveFile replaces dest only on commit, so a failed save leaves the earlier logo in place.
    if (!out.open(QIODevice::WriteOnly) || !img.save(&out, "PNG") || !out.commit())
        throw FileError(QStringLiteral("Could not save %1: %2").arg(dest, out.errorString()));
    slog::info("Client logo set from %s", source);
}

void remove_client_logo_file(const QString& path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FileError(QStringLiteral("Could not remove %1").arg(path));
}

QSize header_logo_size(int w, int h)
{
    if (w <= 0 || h <= 0) return {};
    int lh = 58;
    int lw = int(double(w) * lh / h);
    // 1000 × 200 would be 290 wide at height 58, so it becomes 260 × 52.
    if (lw > 260) {
        lw = 260;
        lh = int(double(h) * lw / w);
    }
    return {std::max(1, lw), std::max(1, lh)};
}

QSize admin_logo_size(int w, int h)
{
    if (w <= 0 || h <= 0) return {};
    // 600 × 200 gives 270 × 90; 1000 × 200 is held at 360 wide, so 72 high.
    const int lw = std::min(360, int(double(w) * 90 / h));
    const int lh = int(double(h) * lw / w);
    return {std::max(1, lw), std::max(1, lh)};
}

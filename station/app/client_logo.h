#pragma once
// The customer's logo, client_logo.png in the app folder: stored from a
// picture the admin picks (shrunk to fit 1200 × 400, with transparency),
// removed, and its shown sizes in the header and on the admin screen.

#include <QSize>
#include <QString>

// Reads source, shrinks it to fit 1200 × 400 (never enlarged) and saves it
// as PNG to dest. Throws FileError with the reason when it can't.
void store_client_logo(const QString& source, const QString& dest);
// Deletes path when it exists. Throws FileError when it can't.
void remove_client_logo_file(const QString& path);
// Shown size of a logo of w × h in the header, and on the admin screen.
QSize header_logo_size(int w, int h);
QSize admin_logo_size(int w, int h);

#pragma once
// What the setup screen's pages share: the station's context and kit, and
// the setup screen's own moves (redraw with a selection, the way back, the
// serial format page, the delete confirmation). Pages are plain widgets in
// the setup screen's stack; they load from and save to what they show
// (the settings or a Program) and move only through these hooks.

#include "app/kit.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QWidget;
class Navigator;
class StationContext;
class Supervisor;

struct SetupEnv {
    StationContext& ctx;
    Kit& kit;
    Navigator& nav;
    Supervisor& lightburn;
    // Draws the whole setup screen again: the program at path selected (""
    // = Quick Serialize, none = the default choice), the same way back.
    std::function<void(const std::optional<QString>& selected)> show;
    // Draws it again with the selection it has now.
    std::function<void()> refresh;
    // After USE THIS PROGRAM.
    std::function<void()> back;
    // The serial format page; it returns with refresh.
    std::function<void()> open_format;
    // The confirmation before a program is deleted.
    std::function<void(const QString& path)> confirm_delete;
};

namespace setup_ui {

// A label's text colour.
void set_color(QLabel* l, const QColor& c);
// A scroll area without frame or fill, scrolling content up and down with a
// thin dark bar.
QScrollArea* scroll_area(QWidget* parent, QWidget* content, Kit& kit);
// A rounded box of fill with a column layout inside (margins in design units).
QWidget* box(QWidget* parent, Kit& kit, const QColor& fill, int radius, int margin_lr, int margin_tb, int spacing);

// The file dialogs of the setup screen. Tests answer them through set_picker
// (a dialog can't be driven on the offscreen platform); by default the
// system's dialogs ask. folder: a folder dialog instead of a file dialog.
// The answer is "" when nothing was picked.
struct PickRequest {
    QString title;
    QString start_dir;
    QString filter;   // ";;"-separated, as QFileDialog takes them
    bool folder = false;
};
using Picker = std::function<QString(const PickRequest&)>;
void set_picker(Picker picker);
QString pick(QWidget* parent, const PickRequest& request);

} // namespace setup_ui

// macOS: the toolkit's own full screen (a space of its own), so stepping
// aside waits for the space to close and coming back for it to open; the
// log opens in TextEdit.

#include "app/window_control.h"

std::unique_ptr<WindowControl> make_window_control(QWidget& window)
{
    return std::make_unique<WindowControl>(window, /*toolkit_full_screen=*/true);
}

const sys::Traits& sys::traits()
{
    static const Traits t{"Helvetica Neue", "Menlo", "", false, 1200, 900};
    return t;
}

QString sys::open_in_viewer(const QString& path)
{
    return start_detached(QStringLiteral("open"), {QStringLiteral("-e"), path});
}

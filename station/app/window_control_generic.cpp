// Linux and other desktops: the toolkit's full screen over the screen's
// geometry, DejaVu fonts, xdg-open for the log.

#include "app/window_control.h"

std::unique_ptr<WindowControl> make_window_control(QWidget& window)
{
    return std::make_unique<WindowControl>(window);
}

const sys::Traits& sys::traits()
{
    static const Traits t{"DejaVu Sans", "DejaVu Sans Mono", "", true, 50, 50};
    return t;
}

QString sys::open_in_viewer(const QString& path)
{
    return start_detached(QStringLiteral("xdg-open"), {path});
}

// Screens that other parts of the station build (setup, the red light).
// Until each one joins, its entry point shows a plain placeholder on the
// stage so the shell's buttons always lead somewhere; each function here is
// replaced by its area's own.

#include "app/station.h"

#include <QBoxLayout>
#include <QLabel>

void Station::show_placeholder(const QString& title)
{
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    col->addWidget(label(box, title, 34, Weight::Bold), 0, Qt::AlignHCenter);
    col->addSpacing(px(12));
    col->addWidget(label(box, QStringLiteral("This screen is not available yet."), 17, Weight::Normal, pal::MUTED), 0,
                   Qt::AlignHCenter);
    col->addSpacing(px(30));
    auto* row = new QHBoxLayout();
    if (operator_)
        row->addWidget(ghost_button(box, QStringLiteral("BACK"), [this] { show_home(); }, 220, 60));
    else
        row->addWidget(ghost_button(box, QStringLiteral("BACK"), [this] { show_login(); }, 220, 60));
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);
}

void Station::show_setup(const QString& preselect)
{
    Q_UNUSED(preselect);
    if (!operator_) {
        show_login();
        return;
    }
    show_placeholder(QStringLiteral("SETUP"));
}

void Station::start_redlight()
{
    show_placeholder(QStringLiteral("RED LIGHT"));
}

void Station::leave_redlight()
{
    _redlight = false;
}

/*
 * Draws two centred labels and takes no input; it sets no timer or handler, so it stays up until
 * something else replaces it.
 */
#include "app/screens/redlight_loading.h"

#include <QBoxLayout>
#include <QLabel>

RedLightLoadingScreen::RedLightLoadingScreen(const ScreenEnv& env) : Screen(env)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    col->addWidget(kit().label(box, QStringLiteral("🔴"), 60), 0, Qt::AlignHCenter);
    col->addWidget(kit().label(box, QStringLiteral("LOADING THE JOB INTO LIGHTBURN…"), 28, Weight::Bold), 0,
                   Qt::AlignHCenter);
}

/*
 * Fills the stage with the verdict, the serial and the reason, then offers three ways on. All of
 * it is fixed when the screen is built except the count-down line, which a tick each second
 * rewrites until it sends the station home.
 */
#include "app/screens/result.h"

#include "app/context.h"
#include "app/program_info.h"

#include <QBoxLayout>
#include <QLabel>

ResultScreen::ResultScreen(const ScreenEnv& env, bool passed, const QString& shown_serial, const QString& why,
                           const std::optional<QString>& expected)
    : Screen(env)
{
    // Text colour on the white NEXT PART button and fill of the other two, so the buttons follow
    // the verdict.
    const QColor dark = passed ? pal::GREEN_DARK : pal::RED_DARK;
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(kit().label(box, passed ? QStringLiteral("✓") : QStringLiteral("✕"), 110, Weight::Bold, pal::WHITE));
    auto* word =
        kit().label(box, passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), 220, Weight::Bold, pal::WHITE);
    word->setObjectName(QStringLiteral("result_word"));
    centre(word);
    centre(kit().label(box, shown_serial, 40, Weight::Bold, pal::WHITE, Family::Mono));
    col->addSpacing(px(6));
    auto* reason = kit().label(box, why, 20, Weight::Normal, pal::WHITE);
    reason->setObjectName(QStringLiteral("result_reason"));
    centre(reason);
    col->addSpacing(px(30));

    const ButtonStyle next = ButtonStyle::filled(pal::WHITE, pal::WHITE_HOVER, dark, px(40));
    const ButtonStyle shade = ButtonStyle::filled(dark, dark, pal::WHITE, px(40));
    // SCAN AGAIN holds its own copy of expected, as the constructor's reference is gone by the
    // time of the tap.
    kit().centred_row(
        col, 8,
        {kit().styled_button(box, QStringLiteral("NEXT PART  ▶"), next, 26, 320, 80, [this] { nav().new_part(); }),
         kit().styled_button(box, QStringLiteral("SCAN AGAIN"), shade, 20, 220, 80,
                             [this, expected] { nav().show_verify(expected); }),
         kit().styled_button(box, QStringLiteral("HOME"), shade, 20, 140, 80, [this] { nav().show_home(); })});

    // This only announces the reuse; nothing is put back into the list here.
    if (!passed && expected && uses_client_list(ctx())) {
        col->addSpacing(px(16));
        centre(kit().label(box,
                           QStringLiteral("↻  ") + shown_serial + QStringLiteral(" will be used again on the next part"),
                           18, Weight::Bold, pal::WHITE));
    }

    // Zero or less means no count-down, and the screen waits for a tap.
    const int wait = settings().auto_next_seconds();
    if (wait > 0) {
        col->addSpacing(px(18));
        auto* line = kit().label(box, QString(), 16, Weight::Normal, pal::WHITE);
        line->setObjectName(QStringLiteral("auto_next"));
        centre(line);
        // Shared so that each tick lowers the same counter. With a wait of 3 the line reads 3, 2,
        // 1, and the third tick goes home.
        auto left = std::make_shared<int>(wait);
        line->setText(QStringLiteral("Ready for the next part in %1…").arg(*left));
        every(1000, [this, left, line] {
            if (--*left <= 0) {
                nav().show_home();
                return;
            }
            line->setText(QStringLiteral("Ready for the next part in %1…").arg(*left));
        });
    }
}

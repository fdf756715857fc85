/*
 * Shows one part's code with a moving beam, a title, a timer and, once the job is sent, the button
 * that leads on. The stage is fixed for the life of the screen: a stage change of its part asks
 * the navigator for a screen at the new stage instead of altering this one. The animation lives in
 * a shared Beam, which the tick moves and the canvas overlay reads when it paints.
 */
#include "app/screens/lasing.h"

#include "app/part_cycle.h"
#include "app/program_info.h"
#include "common/clock.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <cmath>

namespace {

// What the beam animation keeps between frames.
struct Beam {
    // Distance of the beam from the top of the code in pixels, kept from 0 to size - 1 by the
    // tick.
    int y = 0;
    int speed = 0;
    int strip_h = 0;
    bool done = false;
    std::vector<QImage> strips;   // the dimmed code, cut into horizontal strips
};

} // namespace

LasingScreen::LasingScreen(const ScreenEnv& env, const QString& stage_name) : Screen(env)
{
    const bool sending = stage_name == QLatin1String("sending");
    const bool done = stage_name == QLatin1String("done");
    // Kept from the start, because the cycle may go on to another part while this screen is still
    // up.
    serial_ = cycle().serial().value_or(QString());
    const QString s = serial_;

    listen(&cycle(), &PartCycle::stage_changed, [this](const QString& serial, PartCycle::Stage stage) {
        // The news must be about this screen's part, and that part must still be the one in hand,
        // or a late signal would redraw the screen for the wrong one. With no part in hand the
        // cycle's serial is an empty optional and matches nothing, not even an empty serial_.
        if (serial != serial_ || cycle().serial() != serial_) return;
        if (stage == PartCycle::Stage::Lasing) {
            nav().show_lasing(QStringLiteral("lasing"));
        } else if (stage == PartCycle::Stage::Done) {
            nav().take_front();
            nav().show_lasing(QStringLiteral("done"));
        }
    });

    auto [canvas, info, col] = code_and_column(s, 380, 50);

    // The dimmed code, cut into strips once; the beam only hides and shows them.
    const int size = canvas->size(), m = canvas->margin();
    // Shared because the overlay and the tick both use it after the constructor has returned.
    auto beam = std::make_shared<Beam>();
    beam->done = done;
    // Pixels moved at each tick of 16 ms. Where px() changes nothing, a code 380 pixels high is
    // swept in 95 ticks (about 1.5 s) while sending and in 190 (about 3 s) while lasing.
    beam->speed = sending ? px(4) : px(2);
    beam->strip_h = std::max(4, px(10));
    if (!done && size > 0) {
        QImage dim(size, size, QImage::Format_RGB32);
        dim.fill(pal::PANEL);
        {
            // The inner block ends the painter before the image is cut up below.
            QPainter p(&dim);
            // The code is laid over the panel colour at 22 % strength, which gives the dimmed
            // look.
            p.setOpacity(1.0 - 0.78);
            p.drawImage(QRect(0, 0, size, size), canvas->image());
        }
        // The last strip takes what is left: a size of 384 with strips of 10 gives 39 strips, the
        // last one 4 high.
        for (int top = 0; top < size; top += beam->strip_h)
            beam->strips.push_back(dim.copy(0, top, size, std::min(beam->strip_h, size - top)));
    }
    const int glow_out = px(10), beam_out = px(14), glow_half = px(5), line_w = std::max(1, px(3));
    canvas->overlay = [beam, size, m, glow_out, beam_out, glow_half, line_w](QPainter& p) {
        if (beam->done) return;
        // A strip is drawn while its lower edge is below the beam. With strips of 10 and the beam
        // at 25, strips 0 and 1 are left out and show the bright code underneath; strip 2, ending
        // at 30, and those after it stay dim.
        for (int i = 0; i < int(beam->strips.size()); ++i)
            if ((i + 1) * beam->strip_h > beam->y) p.drawImage(m, m + i * beam->strip_h, beam->strips[i]);
        const int y = m + beam->y;
        p.fillRect(QRect(QPoint(m - glow_out, y - glow_half), QPoint(m + size + glow_out, y + glow_half)),
                   pal::RED_DARK);
        p.setPen(QPen(pal::BEAM, line_w));
        p.drawLine(m - beam_out, y, m + size + beam_out, y);
    };

    QString title = QStringLiteral("SENDING TO LIGHTBURN…");
    if (stage_name == QLatin1String("lasing")) title = QStringLiteral("LASING…");
    if (done) title = QStringLiteral("✓  COMPLETED");
    auto* title_lbl = kit().label(info, title, 44, Weight::Bold, done ? pal::GREEN : pal::RED);
    title_lbl->setObjectName(QStringLiteral("lasing_title"));
    // At the design size "SENDING TO LIGHTBURN…" is wider than the stage
    // leaves beside the code; the title then shrinks to the room there is.
    const int room = stage_width() - 2 * px(20) - canvas->width() - px(50);
    QFont tf = title_lbl->font();
    // Takes off one pixel at a time and stops at px(20) even if the title is still too wide, so it
    // remains readable.
    while (tf.pixelSize() > px(20) && QFontMetrics(tf).horizontalAdvance(title) > room)
        tf.setPixelSize(tf.pixelSize() - 1);
    title_lbl->setFont(tf);
    col->addWidget(title_lbl);
    col->addWidget(kit().label(info, s, 34, Weight::Bold, pal::TEXT, Family::Mono));
    col->addSpacing(px(6));
    auto* timer = kit().label(info, QString(), 18, Weight::Normal, pal::MUTED);
    timer->setObjectName(QStringLiteral("lasing_timer"));
    col->addWidget(timer);
    col->addSpacing(px(30));

    // While the job is still being sent there is nothing to take out, so neither advice nor button
    // is shown.
    if (!sending) {
        const bool scan = scan_test_on(ctx());
        QString text;
        if (scan)
            text = done ? QStringLiteral("Take the part out and test it\nwith the scanner.")
                        : QStringLiteral("When the laser stops, take the part out\nand test it with the scanner.");
        else
            text = done ? QStringLiteral("Take the part(s) out and load\nthe next one(s).")
                        : QStringLiteral("When the laser stops, take the part(s) out\nand load the next one(s).");
        auto* how = kit().label(info, text, 18);
        how->setAlignment(Qt::AlignLeft);
        col->addWidget(how);
        col->addSpacing(px(24));
        if (scan)
            col->addWidget(kit().big_button(info, QStringLiteral("LASER DONE  →  TEST PART"),
                                            [this] { nav().show_verify(serial_); }, pal::RED, pal::RED_DARK, 440));
        else
            col->addWidget(kit().big_button(info, QStringLiteral("LASER DONE  →  NEXT PART(S)"),
                                            [this] { nav().laser_done_no_scan(); }, pal::RED, pal::RED_DARK, 440));
    }

    // When the cycle has no start time yet, the count runs from the building of this screen.
    const double t0 = cycle().lase_started().value_or(now_seconds());
    // Whole seconds, rounded down: 12.9 gives 12. A clock set back would make the difference
    // negative, which is held at 0.
    auto seconds = [t0] { return qint64(std::floor(std::max(0.0, now_seconds() - t0))); };
    // The time taken is worked out once, and returning before the tick is set up keeps it from
    // counting on.
    if (done) {
        timer->setText(QStringLiteral("Took  %1 s").arg(seconds()));
        return;
    }
    timer->setText(QStringLiteral("Elapsed  %1 s").arg(seconds()));
    every(16, [beam, size, canvas = canvas, timer, seconds] {
        // A size of 0 would divide by zero. At the bottom the beam wraps round: 378 + 4 in a size
        // of 380 gives 2, and the strips turn dim again for the next sweep.
        if (size > 0) beam->y = (beam->y + beam->speed) % size;
        timer->setText(QStringLiteral("Elapsed  %1 s").arg(seconds()));
        canvas->update();
    });
}

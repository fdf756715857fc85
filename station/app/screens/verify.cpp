/*
 * Collects keystrokes into a buffer and hands the finished read to nav().finish together with the
 * expected serial, if there is one. A read ends on Enter or, when a time limit applies, on the
 * timer tick that finds the time used up. The same timer repaints the drawing, which depends on a
 * phase moved on by each tick and on the clock. FAIL PART finishes with an empty read, while BACK
 * leaves without finishing.
 */
#include "app/screens/verify.h"

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/window_control.h"
#include "common/clock.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace {

// A plain drawing surface: paint() draws it on every repaint.
class Sketch : public QWidget {
public:
    using QWidget::QWidget;
    // Called from paintEvent with a painter already open on the widget. What it captures has to
    // stay valid for as long as the widget can be repainted.
    std::function<void(QPainter&)> paint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (paint) paint(p);
    }
};

bool printable(const QString& text)
{
    // Keys that carry no text, such as Shift alone, must not count as input; the loop alone would
    // let empty text through.
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!c.isPrint()) return false;
    return true;
}

} // namespace

VerifyScreen::VerifyScreen(const ScreenEnv& env, const std::optional<QString>& expected)
    : Screen(env), expected_(expected)
{
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    auto* canvas = new Sketch(box);
    canvas->setObjectName(QStringLiteral("scan_rings"));
    canvas->setFixedSize(px(260), px(260));
    centre(canvas);

    col->addSpacing(px(16));
    centre(kit().label(box, QStringLiteral("SCAN THE QR CODE NOW"), 40, Weight::Bold));
    col->addSpacing(px(4));
    if (expected) {
        auto* mode = new QWidget(box);
        auto* m = new QHBoxLayout(mode);
        m->setContentsMargins(0, 0, 0, 0);
        m->setSpacing(0);
        m->addWidget(kit().label(mode, QStringLiteral("Expecting  "), 18, Weight::Normal, pal::MUTED));
        m->addWidget(kit().label(mode, *expected, 18, Weight::Normal, pal::MUTED, Family::Mono));
        centre(mode);
    } else {
        centre(kit().label(box, QStringLiteral("Any part — will be checked against the database"), 18, Weight::Normal,
                           pal::MUTED));
    }
    col->addSpacing(px(20));
    readout_ =
        kit().label(box, QStringLiteral("waiting for scanner…"), 22, Weight::Bold, pal::MUTED, Family::Mono);
    readout_->setObjectName(QStringLiteral("scan_readout"));
    readout_->setAlignment(Qt::AlignCenter);
    readout_->setFixedHeight(px(40));
    readout_->setMinimumWidth(px(600));
    centre(readout_);
    col->addSpacing(px(18));

    QList<QWidget*> buttons;
    // Only an expected part can be failed by hand, so a free check gets BACK alone.
    if (expected)
        buttons << kit().big_button(box, QStringLiteral("✕  FAIL PART  (won't scan)"),
                                    [this] { nav().finish(expected_, QString()); }, pal::RED, pal::RED_DARK, 380, 70,
                                    20);
    buttons << kit().ghost_button(box, QStringLiteral("BACK"), [this] { back(); }, 220, 70);
    kit().centred_row(col, 8, buttons);

    // The scanner's keys, from anywhere in the window.
    nav().focus_window();

    // Without an expected serial there is no limit, hence no count-down and no automatic finish;
    // end is then never used.
    const std::optional<double> timeout = expected ? settings().verify_timeout() : std::nullopt;
    const double end = now_seconds() + timeout.value_or(0);
    // Shared between the timer, which moves it on, and the paint function, which reads it; both go
    // on after the constructor returns.
    auto phase = std::make_shared<double>(0);
    const int c = px(130);
    const int ring_w = std::max(2, px(3)), arc_w = std::max(3, px(6));
    const QRect arc(QPoint(px(10), px(10)), QPoint(px(250), px(250)));
    const QRect full(0, 0, px(260), px(260));
    QFont digits(sys::ui_family()), sign(sys::ui_family());
    digits.setBold(true);
    digits.setPixelSize(std::max(1, px(58)));
    sign.setBold(true);
    sign.setPixelSize(std::max(1, px(80)));
    const Kit& k = kit();
    // Sizes, fonts and the end time are captured by value because this runs long after the
    // constructor. Only the Kit is held by reference and has to outlive the canvas.
    canvas->paint = [&k, phase, timeout, end, c, ring_w, arc_w, arc, full, digits, sign](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(full, pal::PANEL);
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i) {
            // Each ring grows from radius 40 to just under 130 and starts over, the three spaced
            // 30 apart. At phase 1.0 the radii are 100, 40 and 70.
            const double r = 40 + std::fmod(*phase * 60 + i * 30, 90.0);
            // Falls from 1 at the smallest radius towards 0 at the largest, so a ring fades as it
            // grows. At radius 85 it is 0.5, which gives the colour (120, 34, 42).
            const double fade = 1 - (r - 40) / 90;
            const QColor ring(int(16 + 208 * fade), int(20 + 28 * fade), int(27 + 31 * fade));
            p.setPen(QPen(ring, ring_w));
            const int rr = k.px(r);
            p.drawEllipse(QPoint(c, c), rr, rr);
        }
        if (timeout) {
            const double left = std::max(0.0, end - now_seconds());
            p.setPen(QPen(pal::RED, arc_w));
            // Qt counts arcs in sixteenths of a degree from three o'clock, so 90 * 16 starts at
            // the top and a negative span runs clockwise. With 5 of 20 seconds left the span is
            // -1440, a quarter circle.
            p.drawArc(arc, 90 * 16, int(std::lround(-360.0 * left / *timeout * 16)));
            p.setFont(digits);
            p.setPen(pal::TEXT);
            // Adding 0.99 before the cut rounds up: 4.2 seconds left shows 5, and 0 appears only
            // in the last hundredth of a second.
            p.drawText(QRect(0, 0, 2 * c, 2 * c), Qt::AlignCenter, QString::number(int(left + 0.99)));
        } else {
            p.setFont(sign);
            p.setPen(pal::RED);
            p.drawText(QRect(0, 0, 2 * c, 2 * c), Qt::AlignCenter, QStringLiteral("⌁"));
        }
    };

    frames_ = every(33, [this, phase, canvas, timeout, end] {
        *phase += 0.033;
        canvas->update();
        if (timeout && end - now_seconds() <= 0) {
            // Time is up: a half-typed read counts as the read.
            frames_->stop();
            // The timer is stopped beforehand, so no later tick can finish the same check again.
            // If nothing was typed, this sends an empty read, as FAIL PART does.
            nav().finish(expected_, buffer_.trimmed());
        }
    });
}

// Returns false only for keys whose text is empty or not printable; Enter and Backspace are taken
// even when they change nothing.
bool VerifyScreen::key(QKeyEvent* e)
{
    const int k = e->key();
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        const QString text = buffer_.trimmed();
        buffer_.clear();
        // Enter on blank input is taken but judges nothing, so a stray Return does not count as a
        // scan.
        if (!text.isEmpty()) nav().finish(expected_, text);
        return true;
    }
    if (k == Qt::Key_Backspace) {
        if (!buffer_.isEmpty()) buffer_.chop(1);
        return true;
    }
    if (!printable(e->text())) return false;
    buffer_ += e->text();
    readout_->setText(buffer_);
    QPalette p = readout_->palette();
    p.setColor(QPalette::WindowText, pal::TEXT);
    readout_->setPalette(p);
    return true;
}

void VerifyScreen::back()
{
    // Only an expected serial has a job whose stage can be looked up; a free check goes home.
    if (!expected_) {
        nav().show_home();
        return;
    }
    // Back to the lasing screen at the stage the part's job is at.
    switch (cycle().stage_of(*expected_)) {
    case PartCycle::Stage::Sending: nav().show_lasing(QStringLiteral("sending")); break;
    case PartCycle::Stage::Lasing: nav().show_lasing(QStringLiteral("lasing")); break;
    case PartCycle::Stage::Done: nav().show_lasing(QStringLiteral("done")); break;
    }
}

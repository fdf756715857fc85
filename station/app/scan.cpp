// The scan check and its result. The barcode scanner is a keyboard: it types
// the code's text and Enter into the window, so the screen collects the
// printable keys pressed anywhere in the window and judges on Enter (or when
// the time runs out), then shows PASS or FAIL over the whole stage.

#include "app/station.h"

#include "common/log.h"
#include "config/config.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace {

// Wall-clock time in seconds, with millisecond resolution. The deadline in ScanState::end and the
// time left are both taken from it, so they can be subtracted directly.
double now_seconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A plain drawing surface: paint() draws it on every repaint.
class Sketch : public QWidget {
public:
    using QWidget::QWidget;
    // Empty until a screen sets it, so paintEvent() checks it first. Whatever the function
    // captures lives as long as the widget holds it.
    std::function<void(QPainter&)> paint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (paint) paint(p);
    }
};

// The scan check's state while its screen is up.
struct ScanState {
    // Printable text typed since the last Enter, untrimmed; both places that judge it trim it
    // first.
    QString buffer;
    std::optional<double> timeout;   // seconds; none = wait without limit
    // Meaningful only when timeout is set; the readers test timeout before using it.
    double end = 0;                  // when the time runs out
    // Animation time for the rings, advanced by a fixed amount per timer tick and not read from
    // the clock.
    double phase = 0;
};

// A setting read as a real number; null, 0 and anything unreadable give none.
std::optional<double> seconds_setting(const json& v)
{
    double d = 0;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        bool ok = false;
        // The number must use a decimal point: "2.5" gives 2.5, while "2,5" does not parse and
        // gives none.
        d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Written as !(d > 0) so that NaN is refused too, since comparing with NaN is false. Infinity
    // passes that test and needs the isfinite() check.
    if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
    return d;
}

// The whole-number setting; null, 0 and anything unreadable give 0.
int whole_setting(const json& v)
{
    // A failed conversion becomes 0 rather than an exception while a screen is being built.
    // Negative numbers come through unchanged, so callers have to test for > 0.
    try {
        if (v.is_null()) return 0;
        return int(json_to_int(v));
    } catch (const std::exception&) {
        return 0;
    }
}

// One unprintable character refuses the whole text. Empty text is refused as well, which covers
// keys such as Shift that type nothing.
bool printable(const QString& text)
{
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!c.isPrint()) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- the scan check

void Station::show_verify(const std::optional<QString>& expected)
{
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    // The key handler, the painter and the timer each hold this pointer, so the state lasts as
    // long as any of them. Each call makes a new one, so scanning again starts with an empty
    // buffer and the full time.
    auto state = std::make_shared<ScanState>();
    auto* canvas = new Sketch(box);
    canvas->setObjectName(QStringLiteral("scan_rings"));
    canvas->setFixedSize(px(260), px(260));
    centre(canvas);

    col->addSpacing(px(16));
    centre(label(box, QStringLiteral("SCAN THE QR CODE NOW"), 40, Weight::Bold));
    col->addSpacing(px(4));
    if (expected) {
        auto* mode = new QWidget(box);
        auto* m = new QHBoxLayout(mode);
        m->setContentsMargins(0, 0, 0, 0);
        m->setSpacing(0);
        m->addWidget(label(mode, QStringLiteral("Expecting  "), 18, Weight::Normal, pal::MUTED));
        m->addWidget(label(mode, *expected, 18, Weight::Normal, pal::MUTED, Family::Mono));
        centre(mode);
    } else {
        centre(label(box, QStringLiteral("Any part — will be checked against the database"), 18, Weight::Normal,
                     pal::MUTED));
    }
    col->addSpacing(px(20));
    auto* readout = label(box, QStringLiteral("waiting for scanner…"), 22, Weight::Bold, pal::MUTED, Family::Mono);
    readout->setObjectName(QStringLiteral("scan_readout"));
    readout->setAlignment(Qt::AlignCenter);
    // The fixed height and minimum width keep the column steady while the scanned text replaces
    // the waiting note.
    readout->setFixedHeight(px(40));
    readout->setMinimumWidth(px(600));
    centre(readout);
    col->addSpacing(px(18));

    auto* row = new QHBoxLayout();
    row->setSpacing(px(8));
    // Giving up is judged as an empty read: finish() finds no match with the expected serial and
    // records a FAIL with "No read from the scanner". Without an expected serial there is no part
    // to fail, so the button is left out.
    if (expected)
        row->addWidget(big_button(box, QStringLiteral("✕  FAIL PART  (won't scan)"),
                                  [this, expected] { finish(expected, QString()); }, pal::RED, pal::RED_DARK, 380,
                                  70, 20));
    row->addWidget(ghost_button(box, QStringLiteral("BACK"),
                                [this, expected] {
                                    // Back to the lasing screen at the stage the job is at.
                                    if (expected)
                                        show_lasing(!db->is_held(*expected) ? QStringLiteral("done")
                                                    : _lasing                ? QStringLiteral("lasing")
                                                                             : QStringLiteral("sending"));
                                    else
                                        show_home();
                                },
                                220, 70));
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);

    // The scanner's keys, from anywhere in the window.
    key_handler = [this, state, readout, expected](QKeyEvent* e) {
        const int key = e->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The text is copied out before the buffer is cleared, because finish() still needs
            // it. Enter on an empty or blank buffer is consumed without a verdict, so a stray
            // Enter does not fail the part.
            const QString text = state->buffer.trimmed();
            state->buffer.clear();
            if (!text.isEmpty()) finish(expected, text);
            return true;
        }
        if (key == Qt::Key_Backspace) {
            if (!state->buffer.isEmpty()) state->buffer.chop(1);
            return true;
        }
        // Enter and Backspace have to be handled above this test, as their text is a control
        // character and would be refused here. Refused keys return false and leave the buffer as
        // it was.
        if (!printable(e->text())) return false;
        state->buffer += e->text();
        readout->setText(state->buffer);
        QPalette p = readout->palette();
        p.setColor(QPalette::WindowText, pal::TEXT);
        readout->setPalette(p);
        return true;
    };
    // A keyboard scanner types into whatever has the focus, so the station takes it and asks for
    // its window to be active before the first read.
    setFocus(Qt::OtherFocusReason);
    activateWindow();

    // Only a check of an expected serial can time out; an open check leaves timeout empty and
    // waits until a scan or BACK.
    if (expected) state->timeout = seconds_setting(config::get(cfg, "verify.timeout_seconds"));
    state->end = now_seconds() + state->timeout.value_or(0);

    const int c = px(130);
    canvas->paint = [this, state, c](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(QRect(0, 0, px(260), px(260)), pal::PANEL);
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i) {
            // Three rings 30 units apart grow from radius 40 towards 130, the canvas edge, then
            // start again. At phase 1 the ring i = 2 has 60 + 60 = 120, which wraps to 30, so r =
            // 70 and fade = 1 - 30/90, about 0.67.
            const double r = 40 + std::fmod(state->phase * 60 + i * 30, 90.0);
            const double fade = 1 - (r - 40) / 90;
            // Blends from red (224, 48, 58) at the smallest radius to near-black (16, 20, 27) at
            // the edge, so a ring fades out before it wraps.
            const QColor ring(int(16 + 208 * fade), int(20 + 28 * fade), int(27 + 31 * fade));
            p.setPen(QPen(ring, std::max(2, px(3))));
            const int rr = px(r);
            p.drawEllipse(QPoint(c, c), rr, rr);
        }
        QFont f(ui_family());
        f.setBold(true);
        if (state->timeout) {
            const double left = std::max(0.0, state->end - now_seconds());
            p.setPen(QPen(pal::RED, std::max(3, px(6))));
            const QRect arc(QPoint(px(10), px(10)), QPoint(px(250), px(250)));
            // Qt counts arc angles in sixteenths of a degree from three o'clock, so 90 * 16 starts
            // at the top and a negative span runs clockwise. With 2.5 s left of 10 the span is
            // -1440, a quarter circle.
            p.drawArc(arc, 90 * 16, int(std::lround(-360.0 * left / *state->timeout * 16)));
            f.setPixelSize(std::max(1, px(58)));
            p.setFont(f);
            p.setPen(pal::TEXT);
            // Adding 0.99 before truncating rounds up, so 2.3 s left shows 3 and 2.0 s shows 2.
            p.drawText(QRect(0, 0, 2 * c, 2 * c), Qt::AlignCenter, QString::number(int(left + 0.99)));
        } else {
            f.setPixelSize(std::max(1, px(80)));
            p.setFont(f);
            p.setPen(pal::RED);
            p.drawText(QRect(0, 0, 2 * c, 2 * c), Qt::AlignCenter, QStringLiteral("⌁"));
        }
    };

    anim = new QTimer(this);
    anim->setInterval(33);
    connect(anim, &QTimer::timeout, this, guard([this, state, canvas, expected] {
                // A late tick only slows the rings; the deadline is compared with the clock and
                // does not drift with them.
                state->phase += 0.033;
                canvas->update();
                // The timer is stopped before finish() because show_result() may put its own
                // countdown timer into anim. An empty buffer at this point becomes a FAIL for no
                // read.
                if (state->timeout && state->end - now_seconds() <= 0) {
                    // Time is up: a half-typed read counts as the read.
                    anim->stop();
                    finish(expected, state->buffer.trimmed());
                }
            }));
    anim->start();
}

// ---------------------------------------------------------------- judging

void Station::finish(const std::optional<QString>& expected, const QString& scanned)
{
    bool passed = false;
    QString shown, why;
    if (expected) {
        // The match is exact, including case; only the outer blanks were trimmed by the callers.
        passed = scanned == *expected;
        shown = *expected;
        if (passed)
            why = QStringLiteral("Code read and matches");
        else if (scanned.isEmpty())
            why = QStringLiteral("No read from the scanner");
        else
            why = QStringLiteral("Scanner read  ") + scanned;
    } else {
        std::optional<PartRow> row;
        if (!scanned.isEmpty()) row = db->get(scanned);
        // Without an expected serial, PASS means the serial is on record with one of these three
        // statuses, so a part marked FAIL earlier passes here. A row with another status fails, as
        // does an unknown serial.
        passed = row && (row->status == QLatin1String("LASED") || row->status == QLatin1String("PASS") ||
                         row->status == QLatin1String("FAIL"));
        shown = scanned.isEmpty() ? QStringLiteral("—") : scanned;
        why = passed ? QStringLiteral("Valid serial in database") : QStringLiteral("Not a serial from this station");
    }
    slog::info("Verify %s: %s (scanned %r)", shown, passed ? "PASS" : "FAIL", scanned);
    // The result goes to the expected serial whatever was read: expecting A and reading B marks A
    // as failed with B as the scanned text, and B's own row is not touched.
    const QString key = expected ? *expected : scanned;
    // Unknown serials from an open check are shown as FAIL but not recorded.
    if (!key.isEmpty() && db->exists(key)) db->mark_result(key, passed, scanned);
    refresh_side();
    show_result(passed, shown, why, expected);
}

// ---------------------------------------------------------------- the result

void Station::show_result(bool passed, const QString& shown_serial, const QString& why,
                          const std::optional<QString>& expected)
{
    clear_stage(passed ? pal::GREEN : pal::RED);
    const QColor dark = passed ? pal::GREEN_DARK : pal::RED_DARK;
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto centre = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    centre(label(box, passed ? QStringLiteral("✓") : QStringLiteral("✕"), 110, Weight::Bold, pal::WHITE));
    auto* word = label(box, passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), 220, Weight::Bold, pal::WHITE);
    word->setObjectName(QStringLiteral("result_word"));
    centre(word);
    centre(label(box, shown_serial, 40, Weight::Bold, pal::WHITE, Family::Mono));
    col->addSpacing(px(6));
    auto* reason = label(box, why, 20, Weight::Normal, pal::WHITE);
    reason->setObjectName(QStringLiteral("result_reason"));
    centre(reason);
    col->addSpacing(px(30));

    auto* row = new QHBoxLayout();
    row->setSpacing(px(8));
    ButtonStyle next;
    next.fill = pal::WHITE;
    next.hover = pal::WHITE_HOVER;
    next.text = dark;
    next.radius = px(40);
    auto* next_btn = new FlatButton(QStringLiteral("NEXT PART  ▶"), next, font(26, Weight::Bold), box);
    next_btn->setFixedSize(px(320), px(80));
    on_click(next_btn, [this] { new_part(); });
    row->addWidget(next_btn);
    ButtonStyle shade;
    shade.fill = dark;
    shade.hover = dark;
    shade.text = pal::WHITE;
    shade.radius = px(40);
    auto* again = new FlatButton(QStringLiteral("SCAN AGAIN"), shade, font(20, Weight::Bold), box);
    again->setFixedSize(px(220), px(80));
    // Keeps the same expected serial, so the new read goes through finish() again and marks that
    // serial with the new result.
    on_click(again, [this, expected] { show_verify(expected); });
    row->addWidget(again);
    auto* home = new FlatButton(QStringLiteral("HOME"), shade, font(20, Weight::Bold), box);
    home->setFixedSize(px(140), px(80));
    on_click(home, [this] { show_home(); });
    row->addWidget(home);
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);

    // This line only informs the operator; nothing here puts the serial back in the list.
    if (!passed && expected && uses_client_list()) {
        col->addSpacing(px(16));
        centre(label(box, QStringLiteral("↻  ") + shown_serial + QStringLiteral(" will be used again on the next part"),
                     18, Weight::Bold, pal::WHITE));
    }

    // With 0 or a negative number the result stays up until a button is pressed.
    const int wait = whole_setting(config::get(cfg, "verify.auto_next_seconds"));
    if (wait > 0) {
        col->addSpacing(px(18));
        auto* line = label(box, QString(), 16, Weight::Normal, pal::WHITE);
        line->setObjectName(QStringLiteral("auto_next"));
        centre(line);
        // Held by pointer so that the count carries over from tick to tick inside the callback.
        auto left = std::make_shared<int>(wait);
        line->setText(QStringLiteral("Ready for the next part in %1…").arg(*left));
        // The same member held the scan screen's ring timer. These timers are children of the
        // station, not of the widgets they update.
        anim = new QTimer(this);
        anim->setInterval(1000);
        connect(anim, &QTimer::timeout, this, guard([this, left, line] {
                    // The first tick comes after a full second, so a wait of 3 shows 3, 2, 1 and
                    // goes home on the third tick. It returns at once because the label belongs to
                    // the screen just left.
                    if (--*left <= 0) {
                        show_home();
                        return;
                    }
                    line->setText(QStringLiteral("Ready for the next part in %1…").arg(*left));
                }));
        anim->start();
    }
}

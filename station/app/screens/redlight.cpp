/*
 * Builds the red-light screen from the controller's current state and hands taps back to it. The
 * widgets hold almost no state of their own: a tap calls RedLight, and its redraw signal makes the
 * navigator show the red-light screen again with the note that came along. The two step entries
 * are the exception, as their typed text may not have reached the controller yet. The buttons that
 * use a step therefore save it first and act afterwards.
 */
#include "app/screens/redlight.h"

#include "app/context.h"
#include "app/part_cycle.h"
#include "app/redlight.h"
#include "common/run_bg.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace {

// A flat text button, its text at the left, filled only under the mouse.
class LinkButton : public FlatButton {
public:
    // pad is the gap in real pixels at each end of the text; the button does not size itself for
    // it, so whoever fixes the width adds it twice, as stop_row does.
    LinkButton(const QString& text, const ButtonStyle& style, const QFont& font, int pad, QWidget* parent)
        : FlatButton(text, style, font, parent), pad_(pad)
    {
    }

protected:
    // Replaces the base painting, so of the style just hover, radius and text count and the fill
    // is not drawn. stop_row relies on this when it passes an invalid QColor as the fill.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const ButtonStyle& s = button_style();
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(s.hover);
            p.drawRoundedRect(QRectF(rect()), s.radius, s.radius);
        }
        p.setPen(s.text);
        p.setFont(font());
        p.drawText(rect().adjusted(pad_, 0, -pad_, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    int pad_;
};

// The row comes back without a parent: the caller puts it into a layout or sets it on a widget,
// which then owns it. Without cleared margins, a row set on a widget would get the style's own and
// stand out of line.
QHBoxLayout* plain_row(int spacing)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

// The controller is kept by reference, so it has to outlive the screen. The note is shown but not
// kept; a redraw brings its own.
RedLightScreen::RedLightScreen(const ScreenEnv& env, RedLight& redlight, const QString& note)
    : Screen(env), redlight_(redlight)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(px(20), px(20), px(20), px(20));
    auto* row = plain_row(0);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    row->addStretch(1);
    row->addWidget(left_column(), 0, Qt::AlignVCenter);
    row->addSpacing(px(40));
    row->addWidget(right_column(note), 0, Qt::AlignVCenter);
    row->addStretch(1);

    // Every change the controller reports draws this screen anew.
    listen(&redlight_, &RedLight::redraw, [this](const QString& n) { nav().show_redlight(n); });
}

// ---------------------------------------------------------------- left: code and move pad

QWidget* RedLightScreen::left_column()
{
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const QString serial = cycle().serial().value_or(QString());
    col->addWidget(kit().qr_canvas(box, serial, 170, code_look()), 0, Qt::AlignHCenter);
    col->addSpacing(px(4));
    auto* ser = kit().label(box, serial, 22, Weight::Bold, pal::TEXT, Family::Mono);
    ser->setObjectName(QStringLiteral("serial"));
    col->addWidget(ser, 0, Qt::AlignHCenter);
    col->addSpacing(px(10));
    col->addWidget(move_pad(box), 0, Qt::AlignHCenter);
    return box;
}

QWidget* RedLightScreen::move_pad(QWidget* parent)
{
    auto* pad = new QWidget(parent);
    pad->setObjectName(QStringLiteral("move_pad"));
    auto* col = new QVBoxLayout(pad);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(kit().label(pad, QStringLiteral("MOVE (mm)"), 12, Weight::Bold, pal::MUTED), 0, Qt::AlignHCenter);

    auto* grid = new QGridLayout();
    grid->setSpacing(px(3));
    const ButtonStyle arrow = ButtonStyle::filled(pal::PANEL_2, pal::EDGE, pal::TEXT, px(12));
    struct Arrow {
        const char* text;
        RedLight::Direction d;
        int row, column;
    };
    // Row and column lay the arrows out as a cross in a 3 by 3 grid: Up at (0, 1), Left at (1, 0),
    // Right at (1, 2) and Down at (2, 1), with the centre cell left empty.
    static const Arrow arrows[] = {{"▲", RedLight::Direction::Up, 0, 1},
                                   {"◀", RedLight::Direction::Left, 1, 0},
                                   {"▶", RedLight::Direction::Right, 1, 2},
                                   {"▼", RedLight::Direction::Down, 2, 1}};
    for (const Arrow& a : arrows) {
        const RedLight::Direction d = a.d;
        grid->addWidget(kit().styled_button(pad, QString::fromUtf8(a.text), arrow, 22, 64, 54,
                                            [this, d] {
                                                // A step typed but not yet saved has to reach the
                                                // controller before the move. When the step is not
                                                // Custom there is no entry, and this call does
                                                // nothing.
                                                save_custom_step(false);
                                                redlight_.move(d);
                                            }),
                        a.row, a.column);
    }
    col->addLayout(grid);
    col->setAlignment(grid, Qt::AlignHCenter);

    col->addSpacing(px(6));
    const Segmented::Colors colors{pal::PANEL_2, pal::RED, pal::RED_DARK, pal::EDGE, pal::TEXT, pal::WHITE};
    auto* steps = new Segmented(RedLight::MOVE_STEPS, redlight_.move_step(), colors, kit().font(13, Weight::Bold),
                                px(30), px(6), pad);
    steps->setObjectName(QStringLiteral("move_steps"));
    steps->changed = [this](const QString& v) { bg::guarded([&] { redlight_.pick_step(v); }); };
    col->addWidget(steps, 0, Qt::AlignHCenter);

    // Whether the entry exists is settled while the screen is built. With any other step
    // custom_entry_ stays null, which save_custom_step checks for.
    if (redlight_.move_step() == QLatin1String("Custom")) {
        col->addSpacing(px(6));
        auto* row = plain_row(0);
        custom_entry_ = kit().entry(pad, 80, 32, 15, false, {}, true);
        custom_entry_->setFont(kit().font(15, Weight::Bold));
        custom_entry_->setObjectName(QStringLiteral("custom_step"));
        custom_entry_->setAccessibleName(QStringLiteral("mm per press"));
        custom_entry_->setText(Kit::short_number(redlight_.custom_step()));
        row->addWidget(custom_entry_);
        row->addWidget(kit().label(pad, QStringLiteral(" mm per press"), 13, Weight::Normal, pal::MUTED));
        col->addLayout(row);
        col->setAlignment(row, Qt::AlignHCenter);
        listen(custom_entry_, &QLineEdit::editingFinished, [this] { save_custom_step(true); });
    }
    return pad;
}

// ---------------------------------------------------------------- right: state, modes, size, lase

QWidget* RedLightScreen::right_column(const QString& note)
{
    auto* box = new QWidget(this);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto add = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignLeft); };

    // No value means the light is off; otherwise it holds the running mode, which goes into the
    // state line and picks the red button below.
    const std::optional<QString>& running = redlight_.framing();
    QLabel* state = running ? kit().label(box, QStringLiteral("RED LIGHT ON  ·  ") + running->toUpper(), 30,
                                          Weight::Bold, pal::RED)
                            : kit().label(box, QStringLiteral("RED LIGHT OFF"), 30, Weight::Bold, pal::MUTED);
    state->setObjectName(QStringLiteral("redlight_state"));
    add(state);
    col->addSpacing(px(2));
    add(kit().label(box, QStringLiteral("Pick how to trace the part, line it up, then lase."), 15, Weight::Normal,
                    pal::MUTED));
    col->addSpacing(px(14));

    auto* modes = plain_row(px(10));
    for (const QString& mode : RedLight::FRAME_MODES) {
        // An empty optional equals no mode, so with the light off this is false for each button
        // and none is drawn red.
        const bool on = running == mode;
        const ButtonStyle look = on ? ButtonStyle::filled(pal::RED, pal::RED_DARK, pal::WHITE, px(30))
                                    : ButtonStyle::filled(pal::PANEL_2, pal::EDGE, pal::TEXT, px(30));
        modes->addWidget(kit().styled_button(box, mode.toUpper(), look, 17, 150, 60,
                                             [this, mode] { redlight_.frame(mode); }));
    }
    col->addLayout(modes);
    col->setAlignment(modes, Qt::AlignLeft);

    col->addSpacing(px(14));
    add(size_row(box));
    col->addSpacing(px(10));
    add(position_row(box));
    col->addSpacing(px(10));
    add(stop_row(box));
    col->addSpacing(px(10));
    QLabel* note_line = kit().wrapped_label(box, note, 14, 470, Weight::Normal, pal::AMBER, Qt::AlignLeft);
    note_line->setObjectName(QStringLiteral("redlight_note"));
    // An empty note still takes the height of one line, so LASE IT and CANCEL stay where they are
    // when a one-line note appears.
    if (note.isEmpty()) note_line->setFixedHeight(QFontMetrics(note_line->font()).height());
    add(note_line);
    col->addSpacing(px(16));

    auto* buttons = plain_row(px(12));
    buttons->addWidget(kit().big_button(box, QStringLiteral("LASE IT"), [this] { nav().lase(true); }, pal::RED,
                                        pal::RED_DARK, 300, 76));
    buttons->addWidget(kit().ghost_button(box, QStringLiteral("CANCEL"), [this] { redlight_.cancel(); }, 158, 76));
    col->addLayout(buttons);
    col->setAlignment(buttons, Qt::AlignLeft);
    return box;
}

QWidget* RedLightScreen::size_row(QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* row = plain_row(px(8));
    w->setLayout(row);
    const ButtonStyle look = ButtonStyle::filled(pal::PANEL_2, pal::EDGE, pal::TEXT, px(30));
    row->addWidget(kit().styled_button(w, QStringLiteral("−  SMALLER"), look, 17, 180, 60, [this] {
        // Order matters: the next line reads the step again, after the typed text has been saved.
        save_size_step(false);
        // The step is in percent and adjust gets a fraction: a step of 5 gives -0.05 here and 0.05
        // under BIGGER.
        redlight_.adjust(0.0, 0.0, -redlight_.size_step() / 100.0);
    }));
    size_entry_ = kit().entry(w, 84, 44, 18, false, {}, true);
    size_entry_->setFont(kit().font(18, Weight::Bold));
    size_entry_->setObjectName(QStringLiteral("size_step"));
    size_entry_->setAccessibleName(QStringLiteral("%"));
    size_entry_->setText(Kit::short_number(redlight_.size_step()));
    listen(size_entry_, &QLineEdit::editingFinished, [this] { save_size_step(true); });
    auto* unit = new QHBoxLayout();
    unit->setSpacing(0);
    unit->addWidget(size_entry_);
    unit->addWidget(kit().label(w, QStringLiteral(" %"), 18, Weight::Bold));
    row->addLayout(unit);
    row->addWidget(kit().styled_button(w, QStringLiteral("+  BIGGER"), look, 17, 180, 60, [this] {
        save_size_step(false);
        redlight_.adjust(0.0, 0.0, redlight_.size_step() / 100.0);
    }));
    return w;
}

QWidget* RedLightScreen::position_row(QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* row = plain_row(px(12));
    w->setLayout(row);
    // Decides both the amber colour and whether RESET POSITION is there at all, so the button is
    // not offered when there is nothing to reset.
    const bool moved = redlight_.nudge_now().moved();
    QLabel* line = kit().label(w, redlight_.position_text(), 16, Weight::Bold, moved ? pal::AMBER : pal::MUTED,
                               Family::Mono);
    line->setObjectName(QStringLiteral("position"));
    row->addWidget(line);
    if (moved)
        row->addWidget(kit().small_button(w, QStringLiteral("RESET POSITION"), [this] { redlight_.reset_nudge(); },
                                          150, 32, pal::PANEL_2, pal::EDGE, 12));
    return w;
}

QWidget* RedLightScreen::stop_row(QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* row = plain_row(px(10));
    w->setLayout(row);
    const bool running = redlight_.framing().has_value();
    if (running)
        row->addWidget(kit().ghost_button(w, QStringLiteral("STOP RED LIGHT"), [this] { redlight_.stop_frame(); },
                                          300, 50));

    // The key as set, cut in its middle when it would make the row wider
    // than the column's other rows.
    const QFont font = kit().font(12);
    const QFontMetrics fm(font);
    const int pad = px(6);
    const QString head = QStringLiteral("stop key: "), tail = QStringLiteral("  ·  change");
    QString key = settings().redlight().stop_setting;
    if (key.isEmpty()) key = QStringLiteral("same frame key");
    // The STOP button takes up room while the light is on, so the key gets less. Worked at a scale
    // of 1, with 120 pixels for head and tail: 470 - 12 - 120 = 338 with the light off, 300 - 12 -
    // 120 = 168 with it on.
    const int room = px(running ? 300 : 470) - 2 * pad - fm.horizontalAdvance(head + tail);
    // The floor is the width of the ellipsis: a long head and tail could otherwise leave no room,
    // or a negative one.
    key = fm.elidedText(key, Qt::ElideMiddle, std::max(room, fm.horizontalAdvance(QStringLiteral("…"))));
    const QString text = head + key + tail;
    const ButtonStyle look = ButtonStyle::filled(QColor(), pal::PANEL_2, pal::MUTED, px(6));
    auto* change = new LinkButton(text, look, font, pad, w);
    change->setObjectName(QStringLiteral("stop_key"));
    // The text's width, the pad LinkButton takes off at each end, and one spare pixel.
    change->setFixedSize(fm.horizontalAdvance(text) + 2 * pad + 1, px(24));
    on_click(change, [this] { nav().ask_frame_hotkey(); });
    row->addWidget(change, 0, Qt::AlignVCenter);
    return w;
}

// ---------------------------------------------------------------- the step entries

void RedLightScreen::save_size_step(bool always)
{
    if (!size_entry_) return;
    // The stored step in the form the entry shows it, so a differing text means something was
    // typed: with 5 stored, an entry reading 5 is skipped on a tap and one reading 7 is saved.
    const QString shown = Kit::short_number(redlight_.size_step());
    if (!always && size_entry_->text() == shown) return;
    redlight_.save_size_step(size_entry_->text());
    // Read back from the controller instead of leaving the typed text, so the entry shows the step
    // in force whatever was typed.
    size_entry_->setText(Kit::short_number(redlight_.size_step()));
}

void RedLightScreen::save_custom_step(bool always)
{
    if (!custom_entry_) return;
    const QString shown = Kit::short_number(redlight_.custom_step());
    if (!always && custom_entry_->text() == shown) return;
    redlight_.save_custom_step(custom_entry_->text());
    custom_entry_->setText(Kit::short_number(redlight_.custom_step()));
}

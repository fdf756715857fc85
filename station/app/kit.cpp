/*
 * Turns design sizes into ready Qt widgets and layouts. Sizes pass through px(), against the
 * factor fixed at construction, and text goes through font(), which fills the one piece of state
 * that changes later, the font cache. The button makers only choose a ButtonStyle and hand over to
 * styled_button(), which connects the command through on_click(); the switch has its own
 * connection because it can be turned back. The column builders install a layout on their host, so
 * the host must come without one, and callers fill the column they return.
 */
#include "app/kit.h"

#include "app/window_control.h"
#include "common/run_bg.h"
#include "qr_job/codes.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <charconv>
#include <cmath>

void on_click(QAbstractButton* b, std::function<void()> fn)
{
    // b is also the context object, so the connection goes when the button does. The guard stands
    // inside the slot because an exception must not travel back through Qt's signal code.
    QObject::connect(b, &QAbstractButton::clicked, b, [fn = std::move(fn)] { bg::guarded(fn); });
}

Kit::Kit(double factor) : k_(factor) {}

double Kit::layout_factor(double w, double h, std::optional<double> fixed)
{
    // A fixed factor is returned as it is, neither rounded nor clamped. Otherwise the tighter side
    // decides: 1920 × 1080 gives min(1.333, 1.256) = 1.256, which is 25.1 steps, so 25 steps and
    // 1.25. A 1024 × 600 screen comes to 0.70 and is raised to 0.8.
    if (fixed) return *fixed;
    double f = std::min(w / DESIGN_W, h / DESIGN_H);
    f = std::nearbyint(f / 0.05) * 0.05;   // to the nearest 0.05, halves to even
    f = std::round(f * 100.0) / 100.0;     // drop the binary noise of the step
    return std::clamp(f, 0.8, 2.5);
}

QString Kit::short_number(double v)
{
    char buf[64];
    // to_chars writes no terminating zero, so the length comes from r.ptr. Large values switch to
    // an exponent: 1234567 becomes 1.23457e+06.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

int Kit::px(double v) const
{
    // With a factor of 1.25, px(2) is 2.5 and gives 2, while px(6) is 7.5 and gives 8. A small
    // enough size or factor gives 0, hence the max(1, …) around line widths.
    return int(std::nearbyint(v * k_));
}

QFont Kit::font(double size, Weight weight, Family family)
{
    // Bold UI text of size 18 has the key "18/1/0". The factor is not part of it, since k_ is set
    // only by the constructor.
    const QString key = QStringLiteral("%1/%2/%3").arg(size).arg(int(weight)).arg(int(family));
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return *it;
    QFont f(family == Family::Mono ? sys::mono_family() : sys::ui_family());
    if (family == Family::Mono) f.setStyleHint(QFont::Monospace);
    f.setPixelSize(std::max(1, px(size)));   // sizes are character heights in design pixels
    f.setBold(weight == Weight::Bold);
    fonts_.insert(key, f);
    return f;
}

// ---------------------------------------------------------------- buttons

FlatButton* Kit::styled_button(QWidget* parent, const QString& text, const ButtonStyle& style, double size, int width,
                               int height, std::function<void()> command)
{
    auto* b = new FlatButton(text, style, font(size, Weight::Bold), parent);
    b->setFixedSize(px(width), px(height));
    if (command) on_click(b, std::move(command));
    return b;
}

FlatButton* Kit::big_button(QWidget* parent, const QString& text, std::function<void()> command, const QColor& color,
                            const QColor& hover, int width, int height, int size)
{
    // Half the scaled height rounds the ends fully: 84 at a factor of 1.25 is 105 pixels, radius
    // 52.
    const ButtonStyle s = ButtonStyle::filled(color, hover, pal::WHITE, px(height) / 2);
    return styled_button(parent, text, s, size, width, height, std::move(command));
}

FlatButton* Kit::ghost_button(QWidget* parent, const QString& text, std::function<void()> command, int width,
                              int height)
{
    const ButtonStyle s = ButtonStyle::outlined(pal::EDGE, std::max(1, px(2)), pal::PANEL_2, pal::MUTED, px(height) / 2);
    return styled_button(parent, text, s, 18, width, height, std::move(command));
}

FlatButton* Kit::small_button(QWidget* parent, const QString& text, std::function<void()> command, int width,
                              int height, const QColor& fill, const QColor& hover, double size,
                              const QColor& text_color)
{
    const ButtonStyle s = ButtonStyle::filled(fill, hover, text_color, px(6));
    return styled_button(parent, text, s, size, width, height, std::move(command));
}

Switch* Kit::switch_button(QWidget* parent, const QString& text, bool on, double size, const QColor& label_color,
                           std::function<void(bool)> command)
{
    auto* s = new Switch(text, {pal::GREEN, pal::EDGE, pal::TEXT, label_color}, font(size, Weight::Bold), px(20),
                         parent);
    // Set before the connection below exists, so showing the initial state does not run command.
    s->setChecked(on);
    s->setFixedSize(s->sizeHint());
    if (command)
        // On every change of state, not only a click (a screen reader toggles
        // it); a change that could not be saved is taken back.
        QObject::connect(s, &QAbstractButton::toggled, s, [s, command](bool checked) {
            // The flag carries the outcome out of the guarded call: it stays false when command
            // throws.
            bool saved = false;
            bg::guarded([&] {
                command(checked);
                saved = true;
            });
            if (saved) return;
            // Without the blocker, turning the switch back would emit toggled again and run
            // command with the old state.
            const QSignalBlocker quiet(s);
            s->setChecked(!checked);
        });
    return s;
}

Switch* Kit::scan_switch(QWidget* parent, bool text_code, bool is_on, std::function<void(bool)> set_on)
{
    auto* col = qobject_cast<QBoxLayout*>(parent->layout());
    auto* block = new QWidget(parent);
    auto* b = new QVBoxLayout(block);
    b->setContentsMargins(px(24), px(14), 0, 0);
    b->setSpacing(px(4));
    if (col) col->addWidget(block, 0, Qt::AlignLeft);
    if (text_code) {
        b->addWidget(label(block, QStringLiteral("Scan test: off while the code type is Text (nothing to scan)."), 13,
                           Weight::Normal, pal::MUTED));
        // set_on is dropped here, and callers must expect the null.
        return nullptr;
    }
    Switch* sw = switch_button(block, QStringLiteral("Scan test after lasing"), is_on, 15, pal::TEXT, std::move(set_on));
    b->addWidget(sw);
    b->addWidget(label(block, QStringLiteral("Off = just lase, no scanning (the part is logged as LASED)."), 12,
                       Weight::Normal, pal::MUTED));
    return sw;
}

// ---------------------------------------------------------------- text

QLabel* Kit::label(QWidget* parent, const QString& text, double size, Weight weight, const QColor& color,
                   Family family)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font(size, weight, family));
    // Plain text keeps a serial or message with angle brackets in it from being read as markup.
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel* Kit::wrapped_label(QWidget* parent, const QString& text, double size, int wrap, Weight weight,
                           const QColor& color, Qt::Alignment align)
{
    QLabel* l = label(parent, text, size, weight, color);
    l->setWordWrap(true);
    l->setAlignment(align | Qt::AlignTop);
    // Sized here rather than by the layout: a wrapped label inside a centred
    // column would otherwise get the width of its widest word.
    const QFontMetrics fm(l->font());
    // The width is the longest line plus 2 spare pixels, capped at the limit: with a limit of 500,
    // a 310 pixel line gives 312, and a 700 pixel line gives 500 and wraps. The height is then
    // measured at that width; 100000 is only room for the text to run down.
    const int limit = px(wrap);
    int width = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, fm.horizontalAdvance(line));
    width = std::min(limit, width + 2);
    const QRect r = fm.boundingRect(QRect(0, 0, width, 100000), int(align) | Qt::TextWordWrap, text);
    l->setFixedSize(width, r.height() + 2);
    return l;
}

QLabel* Kit::message_line(QWidget* parent)
{
    QLabel* msg = label(parent, QString(), 15, Weight::Normal, pal::RED);
    msg->setObjectName(QStringLiteral("message"));
    msg->setAlignment(Qt::AlignCenter);
    // Keeps the line's height while it is empty, so the widgets below do not move when a message
    // appears.
    msg->setMinimumHeight(QFontMetrics(msg->font()).height());
    return msg;
}

QLineEdit* Kit::entry(QWidget* parent, int width, int height, double size, bool masked, const QString& placeholder,
                      bool centred)
{
    // arg() fills the lowest marker left, so the calls on the style sheet below must follow the
    // markers' order: the two colours take %1 and %2, then the border width takes %3.
    auto* e = new QLineEdit(parent);
    e->setFixedSize(px(width), px(height));
    e->setFont(font(size));
    e->setPlaceholderText(placeholder);
    if (!placeholder.isEmpty()) e->setAccessibleName(placeholder);
    if (centred) e->setAlignment(Qt::AlignCenter);
    if (masked) e->setEchoMode(QLineEdit::Password);
    // A masked entry shows "•" for every character, at once.
    e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: %3px solid %4; "
                                    "border-radius: %5px; padding: 0 %6px; selection-background-color: %7; "
                                    "lineedit-password-character: 8226; lineedit-password-mask-delay: 0; }")
                         .arg(pal::BG.name(), pal::TEXT.name())
                         .arg(std::max(1, px(2)))
                         .arg(pal::EDGE.name())
                         .arg(px(8))
                         .arg(px(10))
                         .arg(pal::RED_DARK.name()));
    QPalette p = e->palette();
    p.setColor(QPalette::PlaceholderText, pal::MUTED);
    e->setPalette(p);
    return e;
}

// ---------------------------------------------------------------- the code

QrCanvas* Kit::qr_canvas(QWidget* parent, const QString& serial, int size, const CodeLook& look)
{
    const int s = px(size), m = px(28);
    const int w = std::max(2, px(4));
    const QImage image = qr_job::preview_image(serial, s, look.ecc, look.type);
    auto* c = new QrCanvas(image, s, m, px(34), w, look.background, pal::RED, parent);
    c->setAccessibleName(serial);
    return c;
}

// ---------------------------------------------------------------- columns

QVBoxLayout* Kit::stage_column(QWidget* host, int left, int top, int right, int bottom)
{
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(px(left), px(top), px(right), px(bottom));
    // Qt's default spacing would not follow the factor, so gaps are left to the caller.
    col->setSpacing(0);
    return col;
}

QVBoxLayout* Kit::centred_column(QWidget* host)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(px(20), px(20), px(20), px(20));
    auto* box = new QWidget(host);
    box->setObjectName(QStringLiteral("centre"));
    // Equal stretches above and below keep box in the middle, and the alignment holds it to its
    // own width instead of stretching it across host.
    outer->addStretch(1);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return col;
}

QHBoxLayout* Kit::centred_row(QVBoxLayout* col, int spacing, const QList<QWidget*>& widgets)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(px(spacing));
    for (QWidget* w : widgets) row->addWidget(w);
    // The row has to be in col first: setAlignment looks for it among col's items and does nothing
    // otherwise.
    col->addLayout(row);
    col->setAlignment(row, Qt::AlignHCenter);
    return row;
}

Kit::CodeAndColumn Kit::code_and_column(QWidget* host, const QString& serial, int size, int gap, const CodeLook& look)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(px(20), px(20), px(20), px(20));
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    // Equal stretches centre the code and its column as one group: above and below row, and at its
    // left and right ends. Within row, the shorter of the two is centred against the taller.
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    row->addStretch(1);
    QrCanvas* canvas = qr_canvas(host, serial, size, look);
    row->addWidget(canvas, 0, Qt::AlignVCenter);
    row->addSpacing(px(gap));

    auto* info = new QWidget(host);
    auto* col = new QVBoxLayout(info);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    row->addWidget(info, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return {canvas, info, col};
}

/*
 * Draws the station's own small controls and lays out a row whose later items give way first.
 * Painting works from the current size, font and state, so a change needs just a repaint.
 * RoundPanel and FlatButton share paint_round(), and Segmented is built from FlatButtons whose
 * checked state it keeps in step with its value. A click there runs through toggled, pick() and
 * the changed callback, and a callback that throws puts the old value back.
 */
#include "app/widgets.h"

#include "common/run_bg.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {

// Fills (and outlines) a rounded rectangle so that a border of width w lies
// wholly inside rect.
void paint_round(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border, int w)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    QRectF r = rect;
    if (border.isValid() && w > 0) {
        // A pen is centred on its path, so the path moves in by half the border. In a 100 wide
        // rect with w = 4 it runs from 2 to 98 and the stroke covers 0 to 4 and 96 to 100.
        r.adjust(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0);
        p.setPen(QPen(border, w));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    // Capped at half the shorter side: 50 asked for on 40 x 20 gives 10, a pill shape. Zero or
    // less draws square corners.
    const qreal rad = std::min<qreal>(radius, std::min(r.width(), r.height()) / 2.0);
    if (rad > 0)
        p.drawRoundedRect(r, rad, rad);
    else
        p.drawRect(r);
}

} // namespace

// Takes the widget off its parent at once but deletes it from the event loop, so a widget may be
// discarded from within its own signal. The caller must not keep the pointer.
void discard(QWidget* w)
{
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// ---------------------------------------------------------------- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Room for one wide letter and the ellipsis, so that layouts can squeeze the label; QLabel's own
// minimum would hold the whole text.
QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("W…")), fm.height()};
}

QString ElidedLabel::shown_text() const
{
    // Elided afresh for the current width; text() keeps the full string.
    return fontMetrics().elidedText(text(), Qt::ElideRight, width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), int(alignment() | Qt::AlignVCenter), shown_text());
}

// ---------------------------------------------------------------- GivingLayout

GivingLayout::GivingLayout(int spacing)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

GivingLayout::~GivingLayout()
{
    // The layout owns its items, and QLayout does not delete them. Deleting a widget's item leaves
    // the widget itself to its parent.
    for (QLayoutItem* it : items_) delete it;
}

void GivingLayout::addItem(QLayoutItem* item)
{
    items_.push_back(item);
}

int GivingLayout::count() const
{
    return int(items_.size());
}

QLayoutItem* GivingLayout::itemAt(int index) const
{
    // Qt walks a layout by index until it gets nullptr, so an index past the end must return that.
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* GivingLayout::takeAt(int index)
{
    if (index < 0 || index >= count()) return nullptr;
    // Ownership passes to the caller, and the items after it move down by one index.
    QLayoutItem* it = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    return it;
}

QSize GivingLayout::sizeHint() const
{
    int w = 0, h = 0;
    for (QLayoutItem* it : items_) {
        // Spacing goes between items: widths 50 and 30 with spacing 10 make 90.
        if (w > 0) w += spacing();
        w += it->sizeHint().width();
        h = std::max(h, it->sizeHint().height());
    }
    return {w, h};
}

QSize GivingLayout::minimumSize() const
{
    // The first widget's minimum: everything after it may give way whole.
    if (items_.empty()) return {0, 0};
    return {items_.front()->minimumSize().width(), sizeHint().height()};
}

// Hands out width from the left: an item gets its hint or the room left, and nothing if that is
// below its minimum. With 100 wide, spacing 10, hints 60 and 50 and a second minimum of 40, the
// first takes 60, 30 remain, and the second gets 0.
void GivingLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    int x = rect.left();
    for (QLayoutItem* it : items_) {
        const QSize want = it->sizeHint();
        // QRect::right() is left + width - 1, hence the + 1.
        const int room = std::max(0, rect.right() + 1 - x);
        int w = std::min(want.width(), room);
        if (w < it->minimumSize().width()) w = 0;   // no room left for it at all
        const int h = std::min(want.height(), rect.height());
        it->setGeometry(QRect(x, rect.top() + (rect.height() - h) / 2, w, h));
        // An item without width uses no spacing either, so a smaller one after it may still fit.
        if (w > 0) x += w + spacing();
    }
}

// ---------------------------------------------------------------- RoundPanel

RoundPanel::RoundPanel(QWidget* parent, QColor fill, int radius, QColor border, int border_width)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius), border_w_(border_width)
{
}

void RoundPanel::set_fill(const QColor& c)
{
    fill_ = c;
    update();
}

void RoundPanel::paintEvent(QPaintEvent*)
{
    if (!fill_.isValid() && !(border_.isValid() && border_w_ > 0)) return;
    QPainter p(this);
    paint_round(p, rect(), radius_, fill_, border_, border_w_);
}

// ---------------------------------------------------------------- FlatButton

FlatButton::FlatButton(const QString& text, const ButtonStyle& style, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), style_(style)
{
    setText(text);
    setFont(font);
    setAccessibleName(text);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() test in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover, true);
}

void FlatButton::set_button_style(const ButtonStyle& s)
{
    style_ = s;
    update();
}

QSize FlatButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Padding follows the font: half the extra width falls on each side. Text 80 wide and 20 high
    // gives 120 x 40.
    return {fm.horizontalAdvance(text()) + fm.height() * 2, fm.height() * 2};
}

void FlatButton::set_text(const QString& t)
{
    setText(t);
    setAccessibleName(t);
}

void FlatButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool hot = isEnabled() && (underMouse() || isDown());
    QColor fill = style_.fill;
    if (hot && style_.hover.isValid()) fill = style_.hover;
    paint_round(p, rect(), style_.radius, fill, style_.border, style_.border_width);
    p.setPen(isEnabled() ? style_.text : style_.text.darker(160));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------- Switch

Switch::Switch(const QString& text, const Colors& colors, const QFont& font, int track, QWidget* parent)
    : QAbstractButton(parent), colors_(colors), track_(track)
{
    setCheckable(true);
    setText(text);
    setFont(font);
    setAccessibleName(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const
{
    const QFontMetrics fm(font());
    // Track, a gap of half its height, then the label, as paintEvent() places them: a track of 20
    // with 80 of text needs 40 + 10 + 80 + 2 = 132.
    return {track_ * 2 + track_ / 2 + fm.horizontalAdvance(text()) + 2, std::max(track_, fm.height()) + 2};
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int h = track_, w = track_ * 2;
    const QRectF tr(0, (height() - h) / 2.0, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? colors_.on : colors_.off);
    p.drawRoundedRect(tr, h / 2.0, h / 2.0);
    // For a track of 20 the pad is 3 and the knob 14 across, at x = 3 when off and 40 - 3 - 14 =
    // 23 when on. The floor of 2 keeps a gap on small tracks.
    const qreal pad = std::max(2.0, h * 0.15);
    const qreal d = h - 2 * pad;
    const qreal x = isChecked() ? tr.right() - pad - d : tr.left() + pad;
    p.setBrush(colors_.knob);
    p.drawEllipse(QRectF(x, tr.top() + pad, d, d));
    p.setPen(colors_.label);
    p.setFont(font());
    p.drawText(QRect(w + h / 2, 0, width() - w - h / 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---------------------------------------------------------------- Segmented

Segmented::Segmented(const QStringList& values, const QString& value, const Colors& colors, const QFont& font,
                     int height, int radius, QWidget* parent)
    : QWidget(parent), values_(values), value_(value), colors_(colors), radius_(radius)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(std::max(1, height / 20));
    // Exclusive: the selected button can't be unchecked, only another checked.
    group_ = new QButtonGroup(this);
    for (const QString& v : values_) {
        auto* b = new FlatButton(v, {}, font, this);
        b->setCheckable(true);
        b->setFixedHeight(height);
        b->setMinimumWidth(b->sizeHint().width());
        group_->addButton(b);
        // The checked state is the selection, whoever changed it.
        connect(b, &QAbstractButton::toggled, this, [this, v](bool on) {
            if (on) pick(v);
        });
        row->addWidget(b);
        buttons_.push_back(b);
    }
    restyle();
}

// Setting the value from code does not call changed: restyling_ makes pick() ignore the toggles it
// causes.
void Segmented::set_value(const QString& v)
{
    value_ = v;
    restyle();
}

void Segmented::pick(const QString& v)
{
    if (restyling_ || v == value_) return;
    const QString was = value_;
    // Value and look change before the callback, so code it runs already sees the new choice.
    value_ = v;
    restyle();
    if (!changed) return;
    // The callback may destroy this control, for instance by rebuilding the screen, so the pointer
    // is checked before the old value is restored.
    QPointer<Segmented> self(this);
    try {
        changed(v);
    } catch (...) {
        if (self) set_value(was);   // not saved: show what is
        bg::report(std::current_exception());
    }
}

void Segmented::restyle()
{
    restyling_ = true;
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
    // states are set.
    group_->setExclusive(false);   // a value none of the buttons has unchecks them all
    for (FlatButton* b : buttons_) {
        const bool on = b->text() == value_;
        b->setChecked(on);
        b->set_button_style(on ? ButtonStyle::filled(colors_.selected, colors_.selected_hover, colors_.selected_text,
                                                     radius_)
                               : ButtonStyle::filled(colors_.fill, colors_.hover, colors_.text, radius_));
    }
    group_->setExclusive(true);
    restyling_ = false;
}

// ---------------------------------------------------------------- QrCanvas

QrCanvas::QrCanvas(const QImage& image, int size, int margin, int arm, int line_width, const QColor& background,
                   const QColor& bracket, QWidget* parent)
    : QWidget(parent), image_(image), size_(size), margin_(margin), arm_(arm), line_w_(line_width),
      bg_(background), bracket_(bracket)
{
    setFixedSize(size + 2 * margin, size + 2 * margin);
    setFocusPolicy(Qt::NoFocus);
}

void QrCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), bg_);
    if (!image_.isNull())
        p.drawImage(QRect(margin_, margin_, size_, size_), image_);
    // Corner brackets: each corner stands w in from the edges; one horizontal
    // and one vertical arm run inward from it.
    const int w = line_w_, W = width(), H = height(), L = arm_;
    // Square caps reach half a line width past the ends, which fills the outer corner where two
    // arms meet.
    p.setPen(QPen(bracket_, w, Qt::SolidLine, Qt::SquareCap));
    const QPoint corners[4] = {{w, w}, {W - w, w}, {w, H - w}, {W - w, H - w}};
    for (const QPoint& c : corners) {
        // Arms point inward: with W = 240, w = 4 and L = 40 the left ones run from 4 to 44, the
        // right ones from 236 to 196.
        const int dx = c.x() < W / 2 ? L : -L;
        const int dy = c.y() < H / 2 ? L : -L;
        p.drawLine(c, QPoint(c.x() + dx, c.y()));
        p.drawLine(c, QPoint(c.x(), c.y() + dy));
    }
    // Runs last, so it paints over the image and brackets, with the bracket pen still set.
    if (overlay) overlay(p);
}

// ---------------------------------------------------------------- GlowLine

GlowLine::GlowLine(QWidget* parent) : QWidget(parent) {}

QColor GlowLine::slice_color(int i)
{
    // t rises from 0 at slice 0 to 1 at slice 30 and falls to 1/30 at slice 59. The colour goes
    // from (7, 9, 13) to (224, 48, 58) and back to (14, 10, 14).
    const double t = 1.0 - std::abs(i - 30) / 30.0;
    return QColor(int(7 + 217 * t), int(9 + 39 * t), int(13 + 45 * t));
}

void GlowLine::paintEvent(QPaintEvent*)
{
    // Drawn from the current width on every paint, so a resize redraws it.
    QPainter p(this);
    const double w = width();
    for (int i = 0; i < 60; ++i) {
        const double x = w * i / 60.0;
        // The extra pixel overlaps the next slice, so fractional widths leave no seams: at width
        // 300 a slice is 5 wide and drawn 6.
        p.fillRect(QRectF(x, 0, w / 60.0 + 1, height()), slice_color(i));
    }
}

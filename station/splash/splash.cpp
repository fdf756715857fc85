/*
 * Runs the splash as a timeline driven by a timer. tick calls frame with the time since t0_; frame
 * works out the beam, the pieces' alphas, the status text and the curtain, stores what changed and
 * asks for a repaint of those areas, which paintEvent then draws. _layout builds the images for
 * one canvas size; until it has succeeded once, size_ stays invalid and drawn() is false.
 * Positions are kept in device pixels and converted where Qt wants logical ones. The timeline ends
 * in _finish, which acts once.
 */
#include "splash/splash.h"

#include "common/errors.h"
#include "common/log.h"
#include "splash/effects.h"
#include "splash/honeycomb.h"
#include "splash/resample.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace splash {

namespace {

const QColor CANVAS(0x0a, 0x0c, 0x10);   // before the first drawing
const QColor MUTED(139, 147, 163);
const QColor STATUS_COLOR(0x8b, 0x93, 0xa3);
const QColor TIP_FILL(0xff, 0xff, 0xff);
const QColor TIP_LINE(0xff, 0x6b, 0x72);

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QImage read_logo(const QString& path)
{
    QImageReader reader(path);
    const QImage img = reader.read();
    if (img.isNull()) throw FileError(QStringLiteral("Could not read %1: %2").arg(path, reader.errorString()));
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// A piece starts 10 pixels low and rises as it fades in: at alpha 0.35 it lies int(6.5) = 6 pixels
// below place. The -1 of a piece without a frame yet counts as alpha 0.
QRect Splash::PieceState::rect() const
{
    const double q = std::max(0.0, last);
    return QRect(place + QPoint(0, int((1.0 - q) * 10)), img.size());
}

// The logos are read before the widget is shown, so a bad file throws out of here with nothing on
// screen, and show() can go straight to on_done.
Splash::Splash(QWidget* root, Setup setup) : QWidget(root), root_(root), setup_(std::move(setup))
{
    if (!root) throw ValueError("The splash needs a window to lie over");
    if (!setup_.clock) setup_.clock = steady_seconds;
    if (!setup_.logo_path.isEmpty()) logo_src_ = read_logo(setup_.logo_path);
    if (!setup_.dk_path.isEmpty()) dk_src_ = read_logo(setup_.dk_path);
    total_ = std::max(setup_.seconds, 2.0);
    lift_at_ = total_ - LIFT;
    max_seconds_ = std::max(total_, setup_.max_seconds);
    created_ = t0_ = now_clock();

    // Every pixel is painted from the splash's own images.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    root_->installEventFilter(this);   // follows the window's size
    // Has to come before _layout, which reads this widget's size.
    _follow_root();
    raise();
    QWidget::show();

    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Splash::tick);
    _layout();
    timer_.start(16);
}

Splash::~Splash() = default;

double Splash::now_clock() const
{
    return setup_.clock();
}

double Splash::timeline() const
{
    return now_clock() - t0_;
}

Splash::PieceView Splash::piece(Piece p) const
{
    const PieceState& s = pieces_[std::size_t(p)];
    return {s.present, s.last, s.present ? s.rect() : QRect()};
}

// curtain_ is in device pixels but setGeometry takes logical ones: 300 at a ratio of 1.5 moves the
// overlay up by 200.
void Splash::_follow_root()
{
    setGeometry(0, -int(std::lround(curtain_ / dpr_)), root_->width(), root_->height());
}

void Splash::_update_device(const QRect& r)
{
    if (r.isEmpty()) return;
    const QRectF logical(r.x() / dpr_, r.y() / dpr_, r.width() / dpr_, r.height() / dpr_);
    update(logical.toAlignedRect().adjusted(-1, -1, 1, 1));
}

const QImage& Splash::_background(int w, int h)
{
    // Drawn once at the larger of the window and the screen, so a resize
    // only cuts it again, unless the window outgrows it.
    if (honey_.isNull() || honey_.width() < w || honey_.height() < h) {
        QSize screen;
        // Without a screen the size stays -1 × -1 and the window's own size wins in the max below.
        // dpr_ has to be current here, so _layout sets it before the call.
        if (QScreen* s = root_->screen()) screen = (QSizeF(s->size()) * dpr_).toSize();
        honey_ = honeycomb(std::max(w, screen.width()), std::max(h, screen.height()));
        ++honeycomb_draws_;
    }
    return honey_;
}

void Splash::_layout()
{
    if (done_) return;
    const double dpr = devicePixelRatioF();
    int w = std::max(2, int(std::lround(width() * dpr))), h = std::max(2, int(std::lround(height() * dpr)));
    if (w < 50 || h < 50) {
        w = int(std::lround(root_->width() * dpr));
        h = int(std::lround(root_->height() * dpr));
    }
    // Below 50 pixels nothing changes: before the first layout, frame tries again each time; later
    // the old images stay.
    if ((size_.isValid() && size_ == QSize(w, h)) || w < 50 || h < 50) return;
    const bool first = !size_.isValid();
    size_ = QSize(w, h);
    dpr_ = dpr;
    ++layouts_;

    const QImage& honey = _background(w, h);
    bg_ = honey.size() == size_ ? honey : honey.copy((honey.width() - w) / 2, (honey.height() - h) / 2, w, h);
    cx_ = w / 2;
    beam_ = beam_strip(bg_, cx_, &beam_x0_);
    const BeamSize bs(w);
    half_ = bs.half_cover;
    tip_r_ = bs.tip_radius;
    tip_outline_ = bs.tip_outline;
    beam_y_ = 0;   // the cover from the top: the beam hidden
    tip_shown_ = false;

    // Sizes are planned for 1440 × 860 and follow the tighter side: 1920 × 1080 gives min(1.333,
    // 1.256), so whole(12) is 15.
    const double scale = std::min(w / 1440.0, h / 860.0);
    auto whole = [scale](double v) { return int(v * scale); };
    // last goes back to -1, so the next frame works out each alpha from the current time; a resize
    // does not restart the fades.
    for (PieceState& p : pieces_) p = PieceState();
    int y = int(0.27 * h);

    if (!logo_src_.isNull()) {
        const int lw = int(std::min(0.42 * w, 560 * scale + 120));
        const int lh = int(lw * double(logo_src_.height()) / logo_src_.width());
        PieceState& p = pieces_[LOGO_PIECE];
        int pad = 0;
        p.img = with_shadow(lanczos_resize(logo_src_, lw, lh), std::max(4, whole(12)),
                            QPoint(0, std::max(3, whole(10))), &pad);
        // y is the logo's centre line here. pad, the margin that with_shadow reports, is taken off
        // so that the logo itself is centred and not the image with its shadow.
        const int top = y - lh / 2;
        p.place = QPoint(cx_ - lw / 2 - pad, top - pad);
        p.phase = LOGO;
        p.present = true;
        y = top + lh + whole(110);
    }

    title_size_ = whole(64);
    const SplashFont title_font(setup_.font_path, title_size_, 800);
    const QImage title = title_image(title_font);
    const int side = dk_src_.isNull() ? 0 : int(1.35 * title.height());
    const int gap = side > 0 ? whole(22) : 0;
    const int row_h = std::max(side, title.height());
    int left = cx_ - (side + gap + title.width()) / 2;
    if (side > 0) {
        PieceState& p = pieces_[DK_PIECE];
        p.img = lanczos_resize(dk_src_, side, side);
        p.place = QPoint(left, y + (row_h - side) / 2);
        p.phase = DK;
        p.present = true;
        left += side + gap;
    }
    {
        PieceState& p = pieces_[TITLE_PIECE];
        int pad = 0;
        p.img = with_shadow(title, std::max(3, whole(8)), QPoint(0, std::max(2, whole(6))), &pad);
        p.place = QPoint(left - pad, y + (row_h - title.height()) / 2 - pad);
        p.phase = TITLE;
        p.present = true;
    }
    y += row_h + whole(26);

    tag_size_ = whole(19);
    const SplashFont tag_font(setup_.font_path, tag_size_, 500);
    {
        PieceState& p = pieces_[TAG_PIECE];
        p.img = text_image(QStringLiteral("GENERATE   ·   ENGRAVE   ·   VERIFY"), tag_font, MUTED, 0.14);
        p.place = QPoint(cx_ - p.img.width() / 2, y);
        p.phase = TAG;
        p.present = true;
        y += p.img.height() + whole(54);
    }

    // The middle of the status text; frame and paintEvent must use the same box, two font sizes
    // above and below it, or old text would stay behind.
    status_at_ = QPoint(cx_, y);
    status_font_ = QFont();
    status_font_.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                              QStringLiteral("DejaVu Sans")});
    status_font_.setPixelSize(std::max(10, whole(15)));

    if (first) {
        slog::info("Splash shown at %sx%s (%.1f s after start)", w, h, now_clock() - created_);
        t0_ = now_clock();   // the timeline starts at the first drawing
    }
    update();
}

void Splash::frame(double now)
{
    if (done_) return;
    if (!drawn()) _layout();
    // An undrawn splash still checks readiness and runs on to the lift, so a window that never
    // gets a size finishes as well.
    const bool shown = drawn();
    if (shown) {
        // Screens built meanwhile go below the splash.
        const QObjectList& siblings = parentWidget()->children();
        // Children later in the list lie higher, so the first visible one from the back is the
        // topmost. raise() reorders this very list, which is why the loop stops right after it.
        for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
            auto* wdg = qobject_cast<QWidget*>(*it);
            if (!wdg || wdg->isWindow() || wdg->isHidden()) continue;
            if (wdg != this) raise();
            break;
        }

        const int h = size_.height();
        const double p = _ease_out(_phase(now, BEAM) / 0.7);
        // The tip travels from above the canvas to below it: for h = 1000, from -100 at p = 0 to
        // 1200 at p = 1.
        const int y1 = int(-0.1 * h + 1.3 * h * p);
        const bool tip = 0 < y1 && y1 < h;
        if (y1 != beam_y_ || tip != tip_shown_) {
            const int reach = std::max(half_, tip_r_ + tip_outline_) + 2;
            _update_device(QRect(cx_ - reach, 0, 2 * reach, h));
            beam_y_ = y1;
            tip_shown_ = tip;
        }

        for (PieceState& piece : pieces_) {
            if (!piece.present) continue;
            const double q = alpha_step(_ease_out(_phase(now, piece.phase)));
            if (q == piece.last) continue;
            const QRect before = piece.rect();
            piece.last = q;
            // The piece has moved as well as faded, so its old and new places both need painting.
            _update_device(before | piece.rect());
        }
    }

    const bool ready = !setup_.ready || setup_.ready();
    if (shown && now >= STATUS_AT) {
        QString text;
        if (setup_.status)
            text = setup_.status(ready);
        else if (setup_.ready)
            text = ready ? QStringLiteral("Ready  ✓") : QStringLiteral("Starting LightBurn…");
        if (text != status_text_) {
            status_text_ = text;
            const int fs = status_font_.pixelSize();
            _update_device(QRect(0, status_at_.y() - 2 * fs, size_.width(), 4 * fs));
        }
    }

    // Not ready at the lift: hold it back a frame at a time, up to the limit.
    if (now >= lift_at_ && !ready && now < max_seconds_ - LIFT && !skipped_) {
        // total_ moves along with lift_at_, so the lift keeps its full length however long the
        // wait was.
        lift_at_ = now + HOLD;
        total_ = lift_at_ + LIFT;
    }
    if (now >= lift_at_) {
        const double lift = _ease_in(_phase(now, lift_at_, total_ - lift_at_));
        if (shown) {
            const int off = int(size_.height() * lift);
            if (off != curtain_) {
                curtain_ = off;
                _follow_root();
            }
        }
        if (lift >= 1.0) _finish();
    }
}

// Exceptions must not pass through Qt's event loop, so they end here. If it was on_done that
// threw, done_ is already set and _finish does not call it again.
void Splash::tick()
{
    if (done_) return;
    try {
        frame(timeline());
    } catch (const std::exception& e) {
        slog::exception(e, "Splash screen");
        _finish();
    } catch (...) {
        slog::write(slog::Level::Error, QStringLiteral("Splash screen"), slog::trace_of(std::current_exception()));
        _finish();
    }
}

// Moves the start of the timeline back: at 4 s with the lift at 9 s, t0_ goes back by 5 s and the
// timeline reads 9. skipped_ keeps frame from holding the lift again. Once the lift has begun, the
// time stays as it is.
void Splash::skip()
{
    if (done_) return;
    skipped_ = true;
    const double now = timeline();
    if (now < lift_at_) t0_ -= lift_at_ - now;
}

void Splash::_finish()
{
    if (done_) return;
    done_ = true;
    timer_.stop();
    slog::info("Splash finished after %.1f s%s", timeline(),
               drawn() ? "" : " (it was never drawn: the window had no size)");
    hide();
    deleteLater();
    // A local copy, so the running function lives on if it destroys the window and the splash with
    // it. For the same reason no member may be used after the call.
    const auto on_done = setup_.on_done;
    if (on_done) on_done();
}

void Splash::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    if (!drawn()) {
        // The widget promises to paint all its pixels, so it has to fill its area even before the
        // first layout.
        p.fillRect(rect(), CANVAS);
        return;
    }
    p.scale(1.0 / dpr_, 1.0 / dpr_);
    const QRect r = e->rect();
    const QRect dirty = QRectF(r.x() * dpr_, r.y() * dpr_, r.width() * dpr_, r.height() * dpr_).toAlignedRect();
    const QRect canvas(QPoint(0, 0), size_);
    // Rounding outward, or a widget larger than the last layout, can put dirty outside the images;
    // that part gets the plain colour.
    if (!canvas.contains(dirty)) p.fillRect(dirty, CANVAS);
    const QRect inside = dirty & canvas;
    p.drawImage(inside.topLeft(), bg_, inside);
    // The beam, but for the cover: a strip of plain background from the
    // beam's tip down, as wide as the glow's brightest part.
    const int top = std::max(0, beam_y_);
    // With the tip at 300 of 1000 the cover is 700 high. Once the tip is past the bottom the
    // height is zero or less, the region is empty and the whole beam shows.
    const QRegion lit = QRegion(QRect(beam_x0_, 0, beam_.width(), size_.height())) -
                        QRegion(QRect(cx_ - half_, top, 2 * half_, size_.height() - top));
    for (const QRect& r : lit & inside) p.drawImage(r.topLeft(), beam_, r.translated(-beam_x0_, 0));
    if (tip_shown_) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(TIP_LINE, tip_outline_));
        p.setBrush(TIP_FILL);
        p.drawEllipse(QPointF(cx_, beam_y_), tip_r_, tip_r_);
    }
    for (const PieceState& piece : pieces_) {
        if (!piece.present || piece.last <= 0) continue;
        const QRect pr = piece.rect();
        if (!pr.intersects(inside)) continue;
        p.setOpacity(piece.last);
        p.drawImage(pr.topLeft(), piece.img);
    }
    p.setOpacity(1.0);
    if (!status_text_.isEmpty()) {
        const int fs = status_font_.pixelSize();
        p.setPen(STATUS_COLOR);
        p.setFont(status_font_);
        p.drawText(QRect(0, status_at_.y() - 2 * fs, size_.width(), 4 * fs), Qt::AlignCenter, status_text_);
    }
}

void Splash::mousePressEvent(QMouseEvent* e)
{
    skip();
    e->accept();
}

void Splash::resizeEvent(QResizeEvent*)
{
    _layout();
}

// Resizing the window sets this widget's geometry, which brings on resizeEvent and so _layout. The
// event itself is passed on.
bool Splash::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == root_ && e->type() == QEvent::Resize && !done_) _follow_root();
    return QWidget::eventFilter(watched, e);
}

// on_done is copied before setup is moved away, since the failure path still needs it. The
// returned pointer goes stale some time after the splash finishes, as _finish schedules its
// deletion.
Splash* show(QWidget* root, Setup setup)
{
    const auto on_done = setup.on_done;
    try {
        return new Splash(root, std::move(setup));
    } catch (const std::exception& e) {
        slog::exception(e, "Could not show the splash screen");
    } catch (...) {
        slog::write(slog::Level::Error, QStringLiteral("Could not show the splash screen"),
                    slog::trace_of(std::current_exception()));
    }
    if (on_done) on_done();
    return nullptr;
}

} // namespace splash

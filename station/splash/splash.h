#pragma once
// The opening splash: an overlay over the whole main window while the
// station and LightBurn start underneath. A red beam drops down the middle
// of a honeycomb, the logos, title and tag line fade in and rise, a status
// line tells how LightBurn's start is going, and the whole overlay lifts
// away upward. A click skips to the lift; while LightBurn is not ready the
// lift waits, up to a limit.
//
// The overlay is a child widget painting with alpha over nothing but its own
// images; the curtain moves it up and so uncovers the window below.
//
// Usage:
//   splash::Setup s;
//   s.logo_path = ...; s.dk_path = ...; s.font_path = ...; s.seconds = 10;
//   s.on_done = [] { ... };           // after the lift (or at once on failure)
//   s.ready = [] { return ...; };     // the lift waits for this
//   splash::show(window, std::move(s));

#include "splash/text.h"
#include "splash/timeline.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace splash {

struct Setup {
    QString logo_path;   // maker's logo; empty leaves it out
    QString dk_path;     // product logo (square); empty leaves it out
    QString font_path;   // variable TrueType font with a weight axis
    double seconds = 10; // planned length (at least 2)
    std::function<void()> on_done;
    // The lift waits while this is false. None: ready from the start, and
    // no status line.
    std::function<bool()> ready;
    // The status line's text for a readiness; none: "Ready  ✓" or
    // "Starting LightBurn…" (when there is a readiness test).
    std::function<QString(bool ready)> status;
    double max_seconds = 30;          // the longest wait for readiness
    std::function<double()> clock;    // seconds; none: the steady clock
};

class Splash : public QWidget {
    Q_OBJECT
public:
    enum Piece { LOGO_PIECE, DK_PIECE, TITLE_PIECE, TAG_PIECE };

    // Lays the splash over root. Throws when a logo cannot be read.
    Splash(QWidget* root, Setup setup);
    ~Splash() override;

    // Jumps the timeline to the lift (a click does this).
    void skip();
    // One frame at the clock's time; the 16 ms timer calls it. A failure is
    // logged and finishes the splash.
    void tick();
    // One frame at now seconds on the timeline.
    void frame(double now);

    // What the splash shows, in device pixels of the canvas.
    double timeline() const;
    double total() const { return total_; }
    double lift_at() const { return lift_at_; }
    double max_seconds() const { return max_seconds_; }
    bool done() const { return done_; }
    bool skipped() const { return skipped_; }
    bool drawn() const { return size_.isValid(); }
    QSize canvas_size() const { return size_; }
    int curtain() const { return curtain_; }
    int beam_y() const { return beam_y_; }
    bool tip_shown() const { return tip_shown_; }
    QString status_text() const { return status_text_; }
    int title_font_size() const { return title_size_; }
    int tag_font_size() const { return tag_size_; }
    int layouts() const { return layouts_; }
    int honeycomb_draws() const { return honeycomb_draws_; }
    struct PieceView {
        bool present = false;
        double alpha = -1;   // -1 before its first frame
        QRect rect;          // where it is drawn now, shadow included
    };
    PieceView piece(Piece p) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct PieceState {
        bool present = false;
        QImage img;
        QPoint place;   // top-left when whole
        Phase phase{0, 1};
        double last = -1;
        QRect rect() const;
    };

    double now_clock() const;
    void _layout();
    const QImage& _background(int w, int h);
    void _finish();
    void _follow_root();
    void _update_device(const QRect& r);

    QWidget* root_;
    Setup setup_;
    QImage logo_src_, dk_src_;
    double total_, lift_at_, max_seconds_;
    double created_, t0_;
    bool done_ = false;
    bool skipped_ = false;
    QTimer timer_;

    QImage honey_;          // kept at screen size, cut for each layout
    int honeycomb_draws_ = 0;
    int layouts_ = 0;
    QSize size_;            // of the last layout, device pixels
    double dpr_ = 1.0;
    QImage bg_;             // the honeycomb cut to the canvas
    QImage beam_;           // the columns of it the beam lights, from beam_x0_
    int beam_x0_ = 0;
    int cx_ = 0, half_ = 0, tip_r_ = 0, tip_outline_ = 0;
    int beam_y_ = 0;
    bool tip_shown_ = false;
    std::array<PieceState, 4> pieces_;
    int title_size_ = 0, tag_size_ = 0;
    QPoint status_at_;
    QFont status_font_;
    QString status_text_;
    int curtain_ = 0;
};

// Lays the splash over root and returns it. When it cannot be made, logs
// "Could not show the splash screen", calls on_done at once and returns null.
Splash* show(QWidget* root, Setup setup);

} // namespace splash

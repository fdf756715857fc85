#pragma once
// The widget kit every screen builds with: the layout factor and px(), the
// cached fonts, the buttons, labels, entries and switches, the framed code
// preview and the column layouts of the stage. Every size passed in is a
// design size (for the 1440 × 860 design screen); the kit scales it through
// px(). Every control carries its visible text as its accessible name, and
// every command runs guarded (an error goes to the error banner).

#include "app/palette.h"
#include "app/widgets.h"

#include <QFont>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

enum class Family { UI, Mono };
enum class Weight { Normal, Bold };

// Runs fn, guarded, on every click of b.
void on_click(QAbstractButton* b, std::function<void()> fn);

// How the code preview draws a serial: code type, error correction, and the
// background it stands on (the stage's fill).
struct CodeLook {
    QString type = QStringLiteral("qr");
    QString ecc = QStringLiteral("M");
    QColor background = pal::PANEL;
};

class Kit {
public:
    static constexpr int DESIGN_W = 1440;
    static constexpr int DESIGN_H = 860;

    // factor: pixels per design unit.
    explicit Kit(double factor);

    // The layout factor for a screen of w × h logical pixels: `fixed` when
    // given (the ui_scale setting), else the screen's fit to the design,
    // rounded to 0.05 and kept within 0.8 to 2.5.
    static double layout_factor(double w, double h, std::optional<double> fixed);
    // Numbers in short form: at most six significant digits, no trailing
    // zeros, a full stop whatever the locale (30, 12.5, 0.05).
    static QString short_number(double v);

    double factor() const { return k_; }
    // v × factor, rounded to the nearest whole pixel (halves to even).
    int px(double v) const;
    // The font of a design size, made once per size, weight and family.
    QFont font(double size, Weight weight = Weight::Normal, Family family = Family::UI);

    // ------------------------------------------------------------ buttons
    // A filled button, radius half its height, white bold text.
    FlatButton* big_button(QWidget* parent, const QString& text, std::function<void()> command,
                           const QColor& color = pal::RED, const QColor& hover = pal::RED_DARK, int width = 360,
                           int height = 84, int size = 26);
    // An outlined button with muted text.
    FlatButton* ghost_button(QWidget* parent, const QString& text, std::function<void()> command, int width = 220,
                             int height = 60);
    // A small flat button: fill, hover, design size, bold font size.
    FlatButton* small_button(QWidget* parent, const QString& text, std::function<void()> command, int width,
                             int height, const QColor& fill = pal::PANEL_2, const QColor& hover = pal::EDGE,
                             double size = 12, const QColor& text_color = pal::TEXT);
    // A button of any look; style's sizes are pixels already.
    FlatButton* styled_button(QWidget* parent, const QString& text, const ButtonStyle& style, double size, int width,
                              int height, std::function<void()> command);
    // The on/off switch with its label at the right; command runs on every
    // change of its state, however made, and a failed command turns it back.
    Switch* switch_button(QWidget* parent, const QString& text, bool on, double size, const QColor& label_color,
                          std::function<void(bool)> command);
    // The scan-test switch of the setup screens in parent's column, or, for
    // text codes, the line saying why there is none (then nullptr).
    Switch* scan_switch(QWidget* parent, bool text_code, bool is_on, std::function<void(bool)> set_on);

    // ------------------------------------------------------------ text
    QLabel* label(QWidget* parent, const QString& text, double size, Weight weight = Weight::Normal,
                  const QColor& color = pal::TEXT, Family family = Family::UI);
    // A label wrapped at `wrap` design pixels, as wide as its longest line
    // up to that, centred or left-aligned.
    QLabel* wrapped_label(QWidget* parent, const QString& text, double size, int wrap, Weight weight = Weight::Normal,
                          const QColor& color = pal::TEXT, Qt::Alignment align = Qt::AlignHCenter);
    // An empty red message line under an entry, one line tall, named "message".
    QLabel* message_line(QWidget* parent);
    // An entry of design size w × h; masked entries show "•" for each character.
    QLineEdit* entry(QWidget* parent, int width, int height, double size, bool masked = false,
                     const QString& placeholder = {}, bool centred = false);

    // ------------------------------------------------------------ the code
    // The framed code preview of serial, s = px(size) with margin px(28).
    QrCanvas* qr_canvas(QWidget* parent, const QString& serial, int size, const CodeLook& look);

    // ------------------------------------------------------------ columns of a screen
    // A column over all of host with these margins.
    QVBoxLayout* stage_column(QWidget* host, int left = 0, int top = 0, int right = 0, int bottom = 0);
    // A column centred on host, for screens laid out in the middle; its
    // widgets go into the column's parentWidget().
    QVBoxLayout* centred_column(QWidget* host);
    // Widgets side by side, `spacing` design pixels apart, centred in col.
    QHBoxLayout* centred_row(QVBoxLayout* col, int spacing, const QList<QWidget*>& widgets);
    // The code preview of serial on the left of host's middle, `gap` design
    // pixels before a left-aligned information column.
    struct CodeAndColumn {
        QrCanvas* canvas;
        QWidget* info;
        QVBoxLayout* col;
    };
    CodeAndColumn code_and_column(QWidget* host, const QString& serial, int size, int gap, const CodeLook& look);

private:
    double k_;
    QMap<QString, QFont> fonts_;
};

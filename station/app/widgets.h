#pragma once
// Small painted widgets the screens are built from: rounded panels, flat
// buttons (filled, outlined or bare), a switch, a segmented selector and the
// framed code preview. Sizes passed in are already in pixels (the station's
// px()). Every control carries its visible text as its accessible name.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QPainter;

// Takes a widget out of the window at once and deletes it once control is
// back in the event loop (the click that removes it may still be running
// inside it).
void discard(QWidget* w);

// A one-line label that cuts its text with "…" when the layout gives it
// less room than the text needs. text() and the accessible name keep the
// whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // The text as drawn at the label's width now.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Widgets side by side in the order of their importance, left-aligned and
// vertically centred: each takes its natural width while there is room, so
// the first ones keep theirs and the last ones give way first (an
// ElidedLabel is cut with "…"; a widget left less than its minimum gets no
// width). Unlike a box layout, which takes from all alike, it never cuts a
// name while what follows it could make room.
class GivingLayout : public QLayout {
public:
    explicit GivingLayout(int spacing);
    ~GivingLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QLayoutItem*> items_;
};

// A rectangle with rounded corners, an optional fill and an optional border.
class RoundPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundPanel(QWidget* parent = nullptr, QColor fill = QColor(), int radius = 0,
                        QColor border = QColor(), int border_width = 0);
    void set_fill(const QColor& c);
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_, border_;
    int radius_, border_w_;
};

// The look of a FlatButton. An invalid colour means "none".
struct ButtonStyle {
    QColor fill;
    QColor hover;
    QColor text = Qt::white;
    QColor border;
    int border_width = 0;
    int radius = 0;

    // A filled look; an outlined look (no fill).
    static ButtonStyle filled(const QColor& fill, const QColor& hover, const QColor& text, int radius)
    {
        ButtonStyle s;
        s.fill = fill;
        s.hover = hover;
        s.text = text;
        s.radius = radius;
        return s;
    }
    static ButtonStyle outlined(const QColor& border, int width, const QColor& hover, const QColor& text, int radius)
    {
        ButtonStyle s;
        s.border = border;
        s.border_width = width;
        s.hover = hover;
        s.text = text;
        s.radius = radius;
        return s;
    }
};

// A push button drawn flat with rounded corners, its fill turning to the
// hover colour under the mouse. It does not take the keyboard focus, so the
// focus stays where the screen put it (an entry, or the window for the scanner).
class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    FlatButton(const QString& text, const ButtonStyle& style, const QFont& font, QWidget* parent = nullptr);
    void set_button_style(const ButtonStyle& s);
    const ButtonStyle& button_style() const { return style_; }
    // Changes the visible text and the accessible name together.
    void set_text(const QString& t);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ButtonStyle style_;
};

// An on/off switch with its label at the right (a track with a sliding knob).
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    struct Colors {
        QColor on, off, knob, label;
    };
    // track: the track's height in pixels; the track is twice as wide.
    Switch(const QString& text, const Colors& colors, const QFont& font, int track, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Colors colors_;
    int track_;
};

// A row of buttons of which exactly one is selected. changed(value) runs when
// another one becomes checked, however that happens (a click, a screen
// reader's toggle, setChecked); set_value does not call it. When changed
// fails, the selection goes back to what it was, so it shows what is saved.
class Segmented : public QWidget {
    Q_OBJECT
public:
    struct Colors {
        QColor fill, selected, selected_hover, hover, text, selected_text;
    };
    Segmented(const QStringList& values, const QString& value, const Colors& colors, const QFont& font,
              int height, int radius, QWidget* parent = nullptr);
    QString value() const { return value_; }
    void set_value(const QString& v);
    std::function<void(const QString&)> changed;
    const std::vector<FlatButton*>& buttons() const { return buttons_; }

private:
    void pick(const QString& v);
    void restyle();
    QStringList values_;
    QString value_;
    Colors colors_;
    int radius_;
    bool restyling_ = false;
    QButtonGroup* group_ = nullptr;
    std::vector<FlatButton*> buttons_;
};

// The framed preview of a 2D code: the image at (margin, margin) on the
// given background, with four corner brackets. Later screens may draw over it
// through `overlay` (the lasing screen's beam).
class QrCanvas : public QWidget {
    Q_OBJECT
public:
    QrCanvas(const QImage& image, int size, int margin, int arm, int line_width, const QColor& background,
             const QColor& bracket, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }
    int size() const { return size_; }
    int margin() const { return margin_; }
    std::function<void(QPainter&)> overlay;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    int size_, margin_, arm_, line_w_;
    QColor bg_, bracket_;
};

// The thin line under the header: fades from the background at both ends to
// red in the middle, in 60 slices.
class GlowLine : public QWidget {
    Q_OBJECT
public:
    explicit GlowLine(QWidget* parent = nullptr);
    // Colour of slice i of 60.
    static QColor slice_color(int i);

protected:
    void paintEvent(QPaintEvent*) override;
};

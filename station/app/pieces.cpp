// Pieces every screen shares: buttons, labels, entries, the switch, the
// framed code preview, the stage's columns, the error banner and the
// customer's logo in the header.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "config/config.h"
#include "qr_job/codes.h"

#include <QBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <cmath>

// ---------------------------------------------------------------- buttons

FlatButton* Station::big_button(QWidget* parent, const QString& text, std::function<void()> command,
                                const QColor& color, const QColor& hover, int width, int height, int size)
{
    ButtonStyle s;
    s.fill = color;
    s.hover = hover;
    s.text = pal::WHITE;
    // Half the scaled height rounds the ends fully: a 70-pixel-high button gets a radius of 35. If
    // the height changes without this line, the pill shape is lost.
    s.radius = px(height) / 2;
    auto* b = new FlatButton(text, s, font(size, Weight::Bold), parent);
    b->setFixedSize(px(width), px(height));
    // An empty command leaves the button unconnected, since calling an empty std::function would
    // throw.
    if (command) on_click(b, std::move(command));
    return b;
}

// The quiet counterpart of big_button: it sets no fill and stands out by its border and muted
// text, so it suits BACK and HOME beside a coloured main action. The font size is fixed at 18
// while the width and height vary.
FlatButton* Station::ghost_button(QWidget* parent, const QString& text, std::function<void()> command, int width,
                                  int height)
{
    ButtonStyle s;
    s.hover = pal::PANEL_2;
    s.text = pal::MUTED;
    s.border = pal::EDGE;
    // px() can round a thin line down to 0 on a small screen, so the border is held to at least
    // one pixel.
    s.border_width = std::max(1, px(2));
    s.radius = px(height) / 2;
    auto* b = new FlatButton(text, s, font(18, Weight::Bold), parent);
    b->setFixedSize(px(width), px(height));
    if (command) on_click(b, std::move(command));
    return b;
}

// Unlike the two above, the corners have a fixed radius instead of half the height, and the caller
// picks the fill, the hover and the text colour.
FlatButton* Station::small_button(QWidget* parent, const QString& text, std::function<void()> command, int width,
                                  int height, const QColor& fill, const QColor& hover, double size,
                                  const QColor& text_color)
{
    ButtonStyle s;
    s.fill = fill;
    s.hover = hover;
    s.text = text_color;
    s.radius = px(6);
    auto* b = new FlatButton(text, s, font(size, Weight::Bold), parent);
    b->setFixedSize(px(width), px(height));
    if (command) on_click(b, std::move(command));
    return b;
}

// ---------------------------------------------------------------- text

QLabel* Station::label(QWidget* parent, const QString& text, double size, Weight weight, const QColor& color,
                       Family family)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font(size, weight, family));
    // QLabel guesses the format by default, so a file name or error message containing something
    // like <b> would be drawn as markup. Plain text shows it as it is.
    l->setTextFormat(Qt::PlainText);
    // palette() gives read-only access, so a copy is changed and set back. Only the text colour
    // differs from the inherited palette.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel* Station::wrapped_label(QWidget* parent, const QString& text, double size, int wrap, Weight weight,
                               const QColor& color, Qt::Alignment align)
{
    QLabel* l = label(parent, text, size, weight, color);
    l->setWordWrap(true);
    l->setAlignment(align | Qt::AlignTop);
    // Sized here rather than by the layout: a wrapped label inside a centred
    // column would otherwise get the width of its widest word.
    const QFontMetrics fm(l->font());
    // The wrap width is given in design units and scaled here, while the font's measurements below
    // are already in pixels, so the two can be compared.
    const int limit = px(wrap);
    int width = 0;
    // The widest line between explicit line breaks decides how much width the text would like.
    for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, fm.horizontalAdvance(line));
    // With a limit of 640, a longest line of 300 gives a label 302 wide, and one of 900 gives 640
    // and wraps. The two spare pixels keep a line that just fits from wrapping.
    width = std::min(limit, width + 2);
    // Measures the wrapped height at exactly the width chosen above. The 100000 is just a height
    // that no text here is expected to reach, so the measured rectangle is not held back by it.
    const QRect r = fm.boundingRect(QRect(0, 0, width, 100000), int(align) | Qt::TextWordWrap, text);
    l->setFixedSize(width, r.height() + 2);
    return l;
}

QLineEdit* Station::entry(QWidget* parent, int width, int height, double size, bool masked,
                          const QString& placeholder, bool centred)
{
    auto* e = new QLineEdit(parent);
    e->setFixedSize(px(width), px(height));
    e->setFont(font(size));
    e->setPlaceholderText(placeholder);
    // Screen readers get the placeholder as the field's name, because the entry is built without a
    // label of its own.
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
    // The style sheet above gives no colour for the placeholder, so it is set through the palette.
    QPalette p = e->palette();
    p.setColor(QPalette::PlaceholderText, pal::MUTED);
    e->setPalette(p);
    return e;
}

Switch* Station::switch_button(QWidget* parent, const QString& text, bool on, double size,
                               const QColor& label_color, std::function<void(bool)> command)
{
    auto* s = new Switch(text, {pal::GREEN, pal::EDGE, pal::TEXT, label_color}, font(size, Weight::Bold), px(20),
                         parent);
    // Set before the command is connected. The connection listens to clicked, which setChecked()
    // does not emit, so later changes from code do not run the command either.
    s->setChecked(on);
    s->setFixedSize(s->sizeHint());
    // Qt does not support exceptions leaving a slot, so the command runs inside bg::guarded.
    if (command)
        connect(s, &QAbstractButton::clicked, this, [command](bool checked) { bg::guarded([&] { command(checked); }); });
    return s;
}

// ---------------------------------------------------------------- code preview

QrCanvas* Station::qr_canvas(QWidget* parent, const QString& serial, int size)
{
    // Builds the framed code for a serial with the current code settings. The image is made at the
    // already scaled size s, so the canvas receives pixels and not design units.
    const int s = px(size), m = px(28);
    const int w = std::max(2, px(4));
    // The canvas is given the colour it sits on. That is the stage's present fill, or the panel
    // colour while there is no stage.
    QColor bg = pal::PANEL;
    if (stage) bg = stage->fill();
    // A setting that is missing, not a string or empty gives the fallback, so the preview still
    // has a level of "M" and a type of "qr" to draw with.
    auto text_of = [this](std::string_view key, const char* fallback) {
        const json v = config::get(cfg, key);
        return v.is_string() && !v.get<std::string>().empty() ? QString::fromStdString(v.get<std::string>())
                                                               : QString::fromLatin1(fallback);
    };
    const QImage image =
        qr_job::preview_image(serial, s, text_of("qr.error_correction", "M"), text_of("qr.type", "qr"));
    auto* c = new QrCanvas(image, s, m, px(34), w, bg, pal::RED, parent);
    c->setAccessibleName(serial);
    return c;
}

// ---------------------------------------------------------------- stage columns

QVBoxLayout* Station::stage_column(int left, int top, int right, int bottom)
{
    // The constructor installs the layout on the stage, and a widget can hold just one. The stage
    // must therefore have no layout when this, centred_column() or code_and_column() is called,
    // and just one of the three may be used for a screen.
    auto* col = new QVBoxLayout(stage);
    col->setContentsMargins(px(left), px(top), px(right), px(bottom));
    col->setSpacing(0);
    return col;
}

// Centres a box on the stage between two equal stretches and returns the column inside it. Widgets
// for the column should have the box as parent; callers get it from col->parentWidget(), as
// error_banner() does.
QVBoxLayout* Station::centred_column()
{
    auto* outer = new QVBoxLayout(stage);
    outer->setContentsMargins(px(20), px(20), px(20), px(20));
    auto* box = new QWidget(stage);
    box->setObjectName(QStringLiteral("centre"));
    outer->addStretch(1);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return col;
}

// Puts the code on the left and an empty column on the right, centred both ways by the stretches
// around them. The caller fills the column, using the returned info widget as the parent of what
// it adds.
Station::CodeAndColumn Station::code_and_column(const QString& serial, int size, int gap)
{
    auto* outer = new QVBoxLayout(stage);
    outer->setContentsMargins(px(20), px(20), px(20), px(20));
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    row->addStretch(1);
    QrCanvas* canvas = qr_canvas(stage, serial, size);
    row->addWidget(canvas, 0, Qt::AlignVCenter);
    row->addSpacing(px(gap));

    auto* info = new QWidget(stage);
    auto* col = new QVBoxLayout(info);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    row->addWidget(info, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return {canvas, info, col};
}

QLabel* Station::message_line(QWidget* parent)
{
    QLabel* msg = label(parent, QString(), 15, Weight::Normal, pal::RED);
    msg->setObjectName(QStringLiteral("message"));
    msg->setAlignment(Qt::AlignCenter);
    // An empty label keeps the height of one text line, so the widgets around it do not jump when
    // a message appears.
    msg->setMinimumHeight(QFontMetrics(msg->font()).height());
    return msg;
}

// ---------------------------------------------------------------- error banner

void Station::error_banner(const QString& message)
{
    // Replaces whatever is on the stage with the message and the ways out of it. The message is
    // logged first, so the log holds what the operator saw even if building the screen fails.
    slog::error("Shown to operator: %s", message);
    clear_stage();
    QVBoxLayout* col = centred_column();
    QWidget* box = col->parentWidget();
    auto add = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };

    auto* sign = label(box, QStringLiteral("⚠"), 80, Weight::Normal, pal::AMBER);
    sign->setAlignment(Qt::AlignCenter);
    add(sign);
    col->addSpacing(px(4));
    add(label(box, QStringLiteral("SOMETHING NEEDS ATTENTION"), 28, Weight::Bold));
    col->addSpacing(px(10));
    auto* msg = wrapped_label(box, message, 17, 640, Weight::Normal, pal::MUTED);
    msg->setObjectName(QStringLiteral("banner_message"));
    add(msg);

    // The wording of the message decides whether the hint and the SHOW LIGHTBURN button appear. An
    // error about LightBurn has to name it, in upper or lower case, to get them.
    const bool names_lightburn = message.contains(QStringLiteral("lightburn"), Qt::CaseInsensitive);
    if (names_lightburn) {
        col->addSpacing(px(12));
        auto* hint = label(box,
                           QStringLiteral("LightBurn may be waiting on a message box. Press SHOW LIGHTBURN, deal "
                                          "with it,\nthen click the station on the taskbar and press TRY AGAIN."),
                           15, Weight::Normal, pal::AMBER);
        hint->setAlignment(Qt::AlignCenter);
        add(hint);
    }

    col->addSpacing(px(30));
    auto* row = new QHBoxLayout();
    row->setSpacing(px(8));
    if (names_lightburn)
        row->addWidget(big_button(box, QStringLiteral("SHOW LIGHTBURN"), [this] { show_lightburn(); }, pal::AMBER,
                                  pal::AMBER_DARK, 260, 70, 20));
    // TRY AGAIN goes straight to lase(), so it is offered only while a serial is held. HOME is
    // there in either case.
    if (serial)
        row->addWidget(big_button(box, QStringLiteral("TRY AGAIN"), [this] { lase(); }, pal::RED, pal::RED_DARK, 220,
                                  70, 22));
    row->addWidget(ghost_button(box, QStringLiteral("HOME"), [this] { show_home(); }, 220, 70));
    col->addLayout(row);
    // The row has to be in the column already, because setAlignment() looks it up among the
    // column's items.
    col->setAlignment(row, Qt::AlignHCenter);
    col->addSpacing(px(30));
}

// ---------------------------------------------------------------- client logo

QSize Station::header_logo_size(int w, int h)
{
    // Fits the picture to a height of 58, then to a width of 260 if it is still too wide. 200 ×
    // 100 gives 116 × 58; 600 × 100 would be 348 wide, so it becomes 260 × 43. A zero or negative
    // side gives an invalid size.
    if (w <= 0 || h <= 0) return {};
    int lh = 58;
    int lw = int(double(w) * lh / h);
    if (lw > 260) {
        lw = 260;
        lh = int(double(h) * lw / w);
    }
    // A very flat picture can round down to nothing: 10000 × 10 gives a height of 0.26, which is
    // raised to 1.
    return {std::max(1, lw), std::max(1, lh)};
}

QSize Station::admin_logo_size(int w, int h)
{
    // The same idea with a height of 90 and a width of at most 360: 600 × 100 gives 360 × 60. The
    // height is worked out from the truncated width, so it can end up a pixel short, as 100 × 70
    // gives 128 × 89.
    if (w <= 0 || h <= 0) return {};
    const int lw = std::min(360, int(double(w) * 90 / h));
    const int lh = int(double(h) * lw / w);
    return {std::max(1, lw), std::max(1, lh)};
}

void Station::refresh_client_logo()
{
    // Rebuilds the logo part of the header from the file on disk. It does nothing until the header
    // has made its box.
    if (!client_logo_box) return;
    QLayout* row = client_logo_box->layout();
    // takeAt() hands the item over to the caller, and deleting the item does not delete its
    // widget. Both have to go, or the old logo would stay beside the new one.
    while (QLayoutItem* it = row->takeAt(0)) {
        discard(it->widget());
        delete it;
    }
    QImage img;
    if (QFileInfo::exists(client_logo_path)) img.load(client_logo_path);
    // A missing file and one that cannot be read end the same way: the box is hidden along with
    // its separator.
    if (img.isNull()) {
        client_logo_box->hide();
        return;
    }
    const QSize s = header_logo_size(img.width(), img.height());
    auto* sep = new QFrame(client_logo_box);
    sep->setFixedSize(px(2), px(54));
    // A plain frame does not paint its Window colour unless this is on, and the separator would be
    // invisible.
    sep->setAutoFillBackground(true);
    QPalette p = sep->palette();
    p.setColor(QPalette::Window, pal::EDGE);
    sep->setPalette(p);
    row->addWidget(sep);
    // QLayout has no addSpacing(), hence the cast. It is unchecked, so the box's layout must stay
    // a QHBoxLayout.
    static_cast<QHBoxLayout*>(row)->addSpacing(px(22));
    auto* logo = new QLabel(client_logo_box);
    // header_logo_size() has already kept the proportions, and the result is scaled to pixels only
    // here.
    logo->setPixmap(QPixmap::fromImage(img.scaled(px(s.width()), px(s.height()), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation)));
    logo->setAccessibleName(QStringLiteral("Client logo"));
    row->addWidget(logo);
    client_logo_box->show();
    if (header) _bind_header_click(client_logo_box);
}

void Station::choose_client_logo()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose the client's logo"), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp);;All files (*.*)"));
    // Runs before the check for an empty path, so the station is also brought forward after a
    // cancelled dialog.
    take_front();
    if (path.isEmpty()) return;
    set_client_logo(path);
}

void Station::set_client_logo(const QString& source)
{
    // Stores a copy of the picture as PNG, so the source file may be moved or deleted afterwards.
    // Throws FileError if the picture cannot be read or the copy cannot be saved.
    QImageReader reader(source);
    QImage img = reader.read();
    if (img.isNull())
        throw FileError(QStringLiteral("Could not read the picture %1: %2").arg(source, reader.errorString()));
    // ARGB32 has an alpha channel, so transparent parts stay transparent in the PNG.
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (img.width() > 1200 || img.height() > 400) {
        // Fit 1200 × 400 keeping the proportions (never enlarged).
        const double f = std::min(1200.0 / img.width(), 400.0 / img.height());
        // For 2400 × 600 the factors are 0.5 and 0.67; the smaller one wins and gives 1200 × 300.
        // A very flat picture could round to 0 high, so each side is kept at 1 or more.
        const int w = std::max(1, int(std::lround(img.width() * f)));
        const int h = std::max(1, int(std::lround(img.height() * f)));
        img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // QSaveFile writes to a temporary file and replaces the logo at commit(). If a step fails, the
    // chain stops there and the previous logo stays as it was.
    QSaveFile out(client_logo_path);
    if (!out.open(QIODevice::WriteOnly) || !img.save(&out, "PNG") || !out.commit())
        throw FileError(QStringLiteral("Could not save %1: %2").arg(client_logo_path, out.errorString()));
    slog::info("Client logo set from %s", source);
    // Must come after the commit, because the header reads the logo back from disk.
    refresh_client_logo();
}

void Station::remove_client_logo()
{
    // A logo that is already gone counts as removed. The refresh below then finds no file and
    // hides the box.
    if (QFileInfo::exists(client_logo_path) && !QFile::remove(client_logo_path))
        throw FileError(QStringLiteral("Could not remove %1").arg(client_logo_path));
    refresh_client_logo();
}

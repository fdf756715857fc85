/*
 * Builds the window's fixed frame once, in the constructor, and updates it in place afterwards.
 * The header and notice builders fill parts_ with the widgets that the later calls change. The
 * rows of RECENT PARTS and the client logo are taken down and built anew on a refresh; the other
 * updates only change text, colour or visibility. Buttons run the functions in actions_, apart
 * from the notice's OK, which the frame handles itself. Clicks on the header are not handled here:
 * its widgets only carry a mark that is_header_click reads back.
 */
#include "app/shell.h"

#include "app/client_logo.h"
#include "config/config.h"
#include "serials/serial_db.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace {

QFrame* bar(QWidget* parent, int w, int h, const QColor& c)
{
    auto* f = new QFrame(parent);
    f->setFixedSize(w, h);
    // Without auto-fill a child widget shows its parent's background, and the palette colour set
    // below would not be seen.
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, c);
    f->setPalette(p);
    return f;
}

// A resource picture scaled to w × h, or nullptr when it is missing.
QLabel* picture(QWidget* parent, const QString& resource, int w, int h, const QString& name)
{
    const QString file = config::resource(resource);
    QPixmap pm(file);
    // The null test catches a file that exists but can't be decoded, and keeps a height of 0 out
    // of the division below.
    if (!QFileInfo::exists(file) || pm.isNull()) return nullptr;
    auto* l = new QLabel(parent);
    // A negative w means the width follows from the picture's own proportions: a 400 × 100 file at
    // height 66 becomes 264 wide. A given width is used as it is, even if that stretches the
    // picture.
    l->setPixmap(pm.scaled(w < 0 ? int(double(pm.width()) * h / pm.height()) : w, h, Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation));
    l->setAccessibleName(name);
    return l;
}

QString pill_style(const QColor& text, int px14)
{
    // The selector goes by object name, so it works only while build_header names the label
    // lb_pill. One length serves as corner radius and side padding; at 14 against a label height
    // of 30 it is just under half, which rounds the ends.
    return QStringLiteral("QLabel#lb_pill { background: %1; border-radius: %2px; padding: 0 %3px; color: %4; }")
        .arg(pal::PANEL_2.name())
        .arg(px14)
        .arg(px14)
        .arg(text.name());
}

} // namespace

// The kit is kept by reference and must outlive the shell; the actions are copied.
Shell::Shell(QWidget& window, Kit& kit, const QString& brand_name, const ShellActions& actions)
    : kit_(kit), actions_(actions)
{
    auto* root = new QVBoxLayout(&window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    build_header(window, brand_name);
    root->addWidget(parts_.header);
    // Has to come after build_header, since only widgets that already exist get the mark.
    bind_header_click(parts_.header);

    auto* glow = new GlowLine(&window);
    glow->setFixedHeight(kit.px(4));
    root->addWidget(glow);
    // While hidden, the notice takes no room in the column, so the body moves down only when there
    // is something to tell.
    root->addWidget(build_notice(window));

    // Body: stage on the left, RECENT PARTS on the right.
    auto* body = new QHBoxLayout();
    body->setContentsMargins(kit.px(28), kit.px(18), kit.px(28), kit.px(18));
    body->setSpacing(kit.px(18));
    // The outline is held at one pixel or more, so that a small scale can't make it vanish.
    parts_.stage = new RoundPanel(&window, pal::PANEL, kit.px(18), pal::EDGE, std::max(1, kit.px(1)));
    parts_.stage->setObjectName(QStringLiteral("stage"));
    // The stretch of 1 gives the stage the width that the fixed side panel leaves over.
    body->addWidget(parts_.stage, 1);

    auto* side = new RoundPanel(&window, pal::PANEL, kit.px(18), pal::EDGE, std::max(1, kit.px(1)));
    side->setObjectName(QStringLiteral("side"));
    side->setFixedWidth(kit.px(330));
    auto* scol = new QVBoxLayout(side);
    scol->setContentsMargins(0, 0, 0, 0);
    scol->setSpacing(0);
    // stop is the top row of the side panel, with the title on the left and Clear pushed to the
    // right; it has nothing to do with stopping a job.
    auto* stop = new QHBoxLayout();
    stop->setContentsMargins(kit.px(22), kit.px(20), kit.px(14), kit.px(10));
    stop->addWidget(kit.label(side, QStringLiteral("RECENT PARTS"), 14, Weight::Bold, pal::MUTED));
    stop->addStretch(1);
    stop->addWidget(kit.small_button(side, QStringLiteral("Clear"), actions_.clear_recent, 64, 26));
    scol->addLayout(stop);
    parts_.recent_box = new QWidget(side);
    auto* rcol = new QVBoxLayout(parts_.recent_box);
    rcol->setContentsMargins(kit.px(14), kit.px(14), kit.px(14), kit.px(14));
    rcol->setSpacing(kit.px(3));
    // This stretch must remain the last item: it packs the rows at the top, and refresh_side
    // relies on it when emptying the list.
    rcol->addStretch(1);
    scol->addWidget(parts_.recent_box, 1);
    body->addWidget(side);
    root->addLayout(body, 1);

    root->addWidget(build_footer(window));
}

void Shell::build_header(QWidget& window, const QString& brand_name)
{
    Kit& kit = kit_;
    auto* header = new RoundPanel(&window, pal::PANEL);
    parts_.header = header;
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(kit.px(96));
    auto* hrow = new QHBoxLayout(header);
    hrow->setContentsMargins(0, 0, 0, 0);
    hrow->setSpacing(0);

    // If the picture can't be loaded, the brand name stands in for it as text.
    if (QLabel* logo = picture(header, QStringLiteral("logo.png"), -1, kit.px(66), QStringLiteral("Quorvel Laser"))) {
        hrow->addSpacing(kit.px(28));
        hrow->addWidget(logo);
        hrow->addSpacing(kit.px(18));
    } else {
        hrow->addSpacing(kit.px(28));
        hrow->addWidget(kit.label(header, brand_name, 30, Weight::Bold));
        hrow->addSpacing(kit.px(28));
    }
    hrow->addSpacing(kit.px(6));
    hrow->addWidget(bar(header, kit.px(2), kit.px(54), pal::EDGE));
    hrow->addSpacing(kit.px(6));
    // This picture has no text to replace it; when it is missing, its spacing is left out too.
    if (QLabel* dk = picture(header, QStringLiteral("dk_logo.png"), kit.px(58), kit.px(58),
                             QStringLiteral("Drevo Kalmerix"))) {
        hrow->addSpacing(kit.px(18));
        hrow->addWidget(dk);
    }

    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    titles->addStretch(1);
    titles->addWidget(kit.label(header, QStringLiteral("DREVO KALMERIX"), 26, Weight::Bold));
    titles->addWidget(kit.label(header, QStringLiteral("GENERATE  ·  ENGRAVE  ·  VERIFY"), 12, Weight::Bold, pal::RED));
    titles->addStretch(1);
    hrow->addSpacing(kit.px(12));
    hrow->addLayout(titles);
    hrow->addSpacing(kit.px(18));

    // An empty holder that refresh_client_logo fills and empties later. Adding it to the row now
    // fixes the logo's place between the titles and the stretch.
    parts_.client_logo_box = new QWidget(header);
    auto* clrow = new QHBoxLayout(parts_.client_logo_box);
    clrow->setContentsMargins(0, 0, 0, 0);
    clrow->setSpacing(0);
    hrow->addSpacing(kit.px(24));
    hrow->addWidget(parts_.client_logo_box);
    hrow->addStretch(1);

    // The two rows on the right: counts and LightBurn pill; name, buttons.
    auto* right = new QVBoxLayout();
    right->setSpacing(kit.px(6));
    right->addStretch(1);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addStretch(1);
    parts_.pill = kit.label(header, QString(), 13, Weight::Bold, pal::MUTED);
    parts_.pill->setObjectName(QStringLiteral("lb_pill"));
    parts_.pill->setFixedHeight(kit.px(30));
    parts_.pill->setStyleSheet(pill_style(pal::MUTED, kit.px(14)));
    top->addWidget(parts_.pill);
    top->addSpacing(kit.px(18));
    parts_.stats = kit.label(header, QString(), 14, Weight::Normal, pal::MUTED);
    parts_.stats->setObjectName(QStringLiteral("stats"));
    top->addWidget(parts_.stats);
    right->addLayout(top);

    auto* user = new QHBoxLayout();
    user->setSpacing(0);
    user->addStretch(1);
    parts_.operator_lbl = kit.label(header, QString(), 14, Weight::Bold);
    parts_.operator_lbl->setObjectName(QStringLiteral("operator"));
    user->addWidget(parts_.operator_lbl);
    user->addSpacing(kit.px(6));
    const ButtonStyle admin_style =
        ButtonStyle::outlined(pal::AMBER, std::max(1, kit.px(1)), pal::EDGE, pal::AMBER, kit.px(6));
    parts_.admin_btn = kit.styled_button(header, QStringLiteral("ADMIN"), admin_style, 12, 80, 28, actions_.admin);
    user->addWidget(parts_.admin_btn);
    // The gap is a widget, not layout spacing, because it has to disappear along with ADMIN; plain
    // spacing would remain and leave a hole beside the name.
    admin_gap_ = new QWidget(header);
    admin_gap_->setFixedSize(kit.px(8), 1);
    user->addWidget(admin_gap_);
    // ADMIN and its gap stay hidden until set_operator is called with admin set.
    parts_.admin_btn->hide();
    admin_gap_->hide();
    parts_.log_out_btn = kit.small_button(header, QStringLiteral("Log out"), actions_.log_out, 80, 28);
    parts_.log_out_btn->hide();   // nobody is signed in yet
    user->addWidget(parts_.log_out_btn);
    user->addSpacing(kit.px(8));
    user->addWidget(kit.small_button(header, QStringLiteral("Exit"), actions_.quit, 70, 28));
    right->addLayout(user);
    right->addStretch(1);
    hrow->addLayout(right);
    hrow->addSpacing(kit.px(28));
}

QWidget* Shell::build_notice(QWidget& window)
{
    Kit& kit = kit_;
    auto* row = new QWidget(&window);
    row->setObjectName(QStringLiteral("notice"));
    auto* outer = new QHBoxLayout(row);
    outer->setContentsMargins(kit.px(28), kit.px(12), kit.px(28), 0);
    auto* panel = new RoundPanel(row, pal::PANEL_2, kit.px(10), pal::AMBER, std::max(1, kit.px(1)));
    outer->addWidget(panel);
    auto* line = new QHBoxLayout(panel);
    line->setContentsMargins(kit.px(16), kit.px(8), kit.px(10), kit.px(8));
    line->setSpacing(kit.px(12));
    parts_.notice_text = kit.label(panel, QString(), 15, Weight::Bold, pal::AMBER);
    parts_.notice_text->setObjectName(QStringLiteral("notice_text"));
    parts_.notice_text->setWordWrap(true);
    line->addWidget(parts_.notice_text, 1);
    // The button calls back into this object, so the Shell must exist, at the same address, for as
    // long as the button can be clicked.
    line->addWidget(kit.small_button(panel, QStringLiteral("OK"), [this] { clear_notice(); }, 64, 28), 0,
                    Qt::AlignVCenter);
    // The outer row is the part shown and hidden, not the panel, so that the margins around the
    // panel go with it.
    parts_.notice = row;
    row->hide();
    return row;
}

QWidget* Shell::build_footer(QWidget& window)
{
    Kit& kit = kit_;
    auto* footer = new QWidget(&window);
    // Room for 40 of content plus the bottom margin of 10 set below. The two are scaled separately
    // so that the sum still fits the margin after rounding.
    footer->setFixedHeight(kit.px(40) + kit.px(10));
    auto* frow = new QHBoxLayout(footer);
    frow->setContentsMargins(kit.px(28), 0, kit.px(28), kit.px(10));
    frow->setSpacing(kit.px(8));
    frow->addWidget(kit.label(footer, QStringLiteral("Click the top bar (or F11) to switch full screen / window"), 12,
                              Weight::Normal, pal::MUTED));
    frow->addStretch(1);
    frow->addWidget(kit.small_button(footer, QStringLiteral("Show LightBurn"), actions_.show_lightburn, 130, 28));
    frow->addWidget(kit.small_button(footer, QStringLiteral("Log"), actions_.open_log, 60, 28));
    frow->addWidget(kit.small_button(footer, QStringLiteral("Setup"), actions_.setup, 80, 28));
    return footer;
}

// ---------------------------------------------------------------- header clicks

void Shell::bind_header_click(QWidget* w)
{
    auto bind = [](QWidget* x) {
        // A marked button would make its own click count as a click on the header as well.
        if (qobject_cast<QAbstractButton*>(x)) return;
        x->setProperty("header_click", true);
    };
    bind(w);
    // The search goes down through all levels but finds only widgets present now; those added
    // later must be bound again, as refresh_client_logo does.
    for (QWidget* c : w->findChildren<QWidget*>()) bind(c);
}

bool Shell::is_header_click(const QObject* o)
{
    // A property that was never set gives an invalid QVariant, which toBool turns into false. The
    // object must not be null.
    return o->property("header_click").toBool();
}

// ---------------------------------------------------------------- what the frame shows

void Shell::refresh_side(SerialDB& db, std::int64_t recent_after)
{
    Kit& kit = kit_;
    // The cast holds because the constructor gives recent_box a QVBoxLayout; insertWidget below
    // needs that type.
    auto* col = static_cast<QVBoxLayout*>(parts_.recent_box->layout());
    while (col->count() > 1) {   // every row; the final stretch stays
        // takeAt passes ownership of the layout item to this code but does not delete the widget
        // in it, so the two are disposed of separately.
        QLayoutItem* it = col->takeAt(0);
        discard(it->widget());
        delete it;
    }
    // Counting up from 0 keeps the rows in the order the database returns them, above the final
    // stretch.
    int at = 0;
    for (const PartRow& part : db.recent(12, recent_after)) {
        auto* row = new RoundPanel(parts_.recent_box, pal::PANEL_2, kit.px(10));
        row->setFixedHeight(kit.px(40));
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(kit.px(12), 0, kit.px(12), 0);
        r->setSpacing(0);
        r->addWidget(kit.label(row, part.serial, 15, Weight::Bold, pal::TEXT, Family::Mono));
        r->addSpacing(kit.px(6));
        // A missing or empty name adds no label, and a long one is cut: of 14 characters the first
        // 10 are shown.
        if (part.operator_ && !part.operator_->isEmpty())
            r->addWidget(kit.label(row, part.operator_->left(10), 11, Weight::Normal, pal::MUTED));
        r->addStretch(1);
        r->addWidget(kit.label(row, part.status, 11, Weight::Bold, pal::status_color(part.status)));
        col->insertWidget(at++, row);
    }
    // Asked for without recent_after, so moving the mark shortens the list but leaves the day's
    // counts alone.
    const TodayStats t = db.stats_today();
    parts_.stats->setText(
        QStringLiteral("TODAY   %1 lased   ·   %2 pass   ·   %3 fail").arg(t.lased).arg(t.pass).arg(t.fail));
}

void Shell::set_pill(const QString& text, const QColor& color)
{
    parts_.pill->setText(QStringLiteral("  ") + text + QStringLiteral("  "));
    // The text colour is written into the style sheet, so a new colour needs a new sheet.
    parts_.pill->setStyleSheet(pill_style(color, kit_.px(14)));
}

void Shell::set_operator(const std::optional<QString>& name, bool admin)
{
    if (name)
        parts_.operator_lbl->setText(QStringLiteral("👤  ") + *name);
    else
        parts_.operator_lbl->clear();
    // ADMIN follows the flag alone and Log out the name alone; keeping the two consistent is up to
    // the caller.
    parts_.admin_btn->setVisible(admin);
    admin_gap_->setVisible(admin);
    parts_.log_out_btn->setVisible(name.has_value());
}

void Shell::refresh_client_logo(const QString& path)
{
    QWidget* box = parts_.client_logo_box;
    QLayout* row = box->layout();
    // The row is emptied before the file is looked at, so a missing or unreadable logo leaves no
    // old one behind. For the spacing item widget() is null, and discard is called with that too.
    while (QLayoutItem* it = row->takeAt(0)) {
        discard(it->widget());
        delete it;
    }
    QImage img;
    if (QFileInfo::exists(path)) img.load(path);
    if (img.isNull()) {
        box->hide();
        return;
    }
    // This size is in unscaled units, as px() is applied to it below. It also decides the
    // proportions, because the scaling there ignores the picture's aspect ratio.
    const QSize s = header_logo_size(img.width(), img.height());
    row->addWidget(bar(box, kit_.px(2), kit_.px(54), pal::EDGE));
    static_cast<QHBoxLayout*>(row)->addSpacing(kit_.px(22));
    auto* logo = new QLabel(box);
    logo->setPixmap(QPixmap::fromImage(
        img.scaled(kit_.px(s.width()), kit_.px(s.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    logo->setAccessibleName(QStringLiteral("Client logo"));
    row->addWidget(logo);
    box->show();
    // The bar and the logo are new widgets without the header mark; setting it again on the box
    // changes nothing.
    bind_header_click(box);
}

void Shell::add_notice(const QString& line)
{
    QString text = parts_.notice_text->text();
    // Lines pile up until the notice is cleared, with a break only between them: A and then B
    // gives two lines, and no blank one comes first.
    if (!text.isEmpty()) text += QLatin1Char('\n');
    parts_.notice_text->setText(text + line);
    parts_.notice->show();
}

void Shell::clear_notice()
{
    // Hiding alone would not do: add_notice appends to the text it finds, so old lines would come
    // back with the next one.
    parts_.notice_text->clear();
    parts_.notice->hide();
}

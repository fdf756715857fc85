// The window's fixed frame: the header, the glow line, RECENT PARTS, the
// footer and the stage every screen draws into; the layout factor and fonts;
// the station state file.

#include "app/station.h"

#include "common/errors.h"
#include "common/json_file.h"
#include "common/log.h"
#include "config/config.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cmath>

// ---------------------------------------------------------------- scale and fonts

double Station::layout_factor(double w, double h, const json& ui_scale)
{
    if (ui_scale.is_number() && ui_scale.get<double>() > 0) return ui_scale.get<double>();
    double f = std::min(w / DESIGN_W, h / DESIGN_H);
    f = std::nearbyint(f / 0.05) * 0.05;   // to the nearest 0.05, halves to even
    f = std::round(f * 100.0) / 100.0;     // drop the binary noise of the step
    return std::clamp(f, 0.8, 2.5);
}

void Station::_scale_to_screen()
{
    const json ui_scale = config::get(cfg, "ui_scale");
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // Qt's logical pixels already carry the DPI factor: the screen's logical
    // size is its size divided by that factor, and k is in logical pixels.
    const double dpi = s ? s->devicePixelRatio() : 1.0;
    const QSize logical = s ? s->geometry().size() : QSize(DESIGN_W, DESIGN_H);
    const double factor = layout_factor(logical.width(), logical.height(), ui_scale);
    k = factor;
    slog::info("Screen %sx%s, dpi scale %s, layout scale %s", int(std::lround(logical.width() * dpi)),
               int(std::lround(logical.height() * dpi)), dpi, factor);
}

int Station::px(double v) const
{
    return int(std::nearbyint(v * k));
}

QString Station::ui_family()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Segoe UI");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Helvetica Neue");
#else
    return QStringLiteral("DejaVu Sans");
#endif
}

QString Station::mono_family()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Consolas");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Menlo");
#else
    return QStringLiteral("DejaVu Sans Mono");
#endif
}

QFont Station::font(double size, Weight weight, Family family)
{
    const QString key = QStringLiteral("%1/%2/%3").arg(size).arg(int(weight)).arg(int(family));
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return *it;
    QFont f(family == Family::Mono ? mono_family() : ui_family());
    if (family == Family::Mono) f.setStyleHint(QFont::Monospace);
    f.setPixelSize(std::max(1, px(size)));   // sizes are character heights in design pixels
    f.setBold(weight == Weight::Bold);
    fonts_.insert(key, f);
    return f;
}

// ---------------------------------------------------------------- the frame

namespace {

QFrame* bar(QWidget* parent, int w, int h, const QColor& c)
{
    auto* f = new QFrame(parent);
    f->setFixedSize(w, h);
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, c);
    f->setPalette(p);
    return f;
}

} // namespace

void Station::_build_shell()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    header = new RoundPanel(this, pal::PANEL);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(px(96));
    auto* hrow = new QHBoxLayout(header);
    hrow->setContentsMargins(0, 0, 0, 0);
    hrow->setSpacing(0);

    const QString logo = config::resource(QStringLiteral("logo.png"));
    QPixmap logo_pm(logo);
    if (QFileInfo::exists(logo) && !logo_pm.isNull()) {
        const int h = px(66);
        const int w = int(double(logo_pm.width()) * h / logo_pm.height());
        auto* l = new QLabel(header);
        l->setPixmap(logo_pm.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        l->setAccessibleName(QStringLiteral("Quorvel Laser"));
        hrow->addSpacing(px(28));
        hrow->addWidget(l);
        hrow->addSpacing(px(18));
    } else {
        QString brand = QStringLiteral("QUORVEL LASER");
        const json b = config::get(cfg, "brand_name");
        if (b.is_string()) brand = QString::fromStdString(b.get<std::string>());
        hrow->addSpacing(px(28));
        hrow->addWidget(label(header, brand, 30, Weight::Bold));
        hrow->addSpacing(px(28));
    }
    hrow->addSpacing(px(6));
    hrow->addWidget(bar(header, px(2), px(54), pal::EDGE));
    hrow->addSpacing(px(6));

    const QString dk = config::resource(QStringLiteral("dk_logo.png"));
    QPixmap dk_pm(dk);
    if (QFileInfo::exists(dk) && !dk_pm.isNull()) {
        auto* l = new QLabel(header);
        l->setPixmap(dk_pm.scaled(px(58), px(58), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        l->setAccessibleName(QStringLiteral("Drevo Kalmerix"));
        hrow->addSpacing(px(18));
        hrow->addWidget(l);
    }

    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    titles->addStretch(1);
    titles->addWidget(label(header, QStringLiteral("DREVO KALMERIX"), 26, Weight::Bold));
    titles->addWidget(label(header, QStringLiteral("GENERATE  ·  ENGRAVE  ·  VERIFY"), 12, Weight::Bold, pal::RED));
    titles->addStretch(1);
    hrow->addSpacing(px(12));
    hrow->addLayout(titles);
    hrow->addSpacing(px(18));

    client_logo_box = new QWidget(header);
    auto* clrow = new QHBoxLayout(client_logo_box);
    clrow->setContentsMargins(0, 0, 0, 0);
    clrow->setSpacing(0);
    hrow->addSpacing(px(24));
    hrow->addWidget(client_logo_box);
    hrow->addStretch(1);

    // The two rows on the right: counts and LightBurn pill; name, buttons.
    auto* right = new QVBoxLayout();
    right->setSpacing(px(6));
    right->addStretch(1);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addStretch(1);
    lb_pill = label(header, QString(), 13, Weight::Bold, pal::MUTED);
    lb_pill->setObjectName(QStringLiteral("lb_pill"));
    lb_pill->setFixedHeight(px(30));
    lb_pill->setStyleSheet(QStringLiteral("QLabel#lb_pill { background: %1; border-radius: %2px; padding: 0 %3px; }")
                               .arg(pal::PANEL_2.name())
                               .arg(px(14))
                               .arg(px(14)));
    top->addWidget(lb_pill);
    top->addSpacing(px(18));
    stats_lbl = label(header, QString(), 14, Weight::Normal, pal::MUTED);
    top->addWidget(stats_lbl);
    right->addLayout(top);

    auto* user = new QHBoxLayout();
    user->setSpacing(0);
    user->addStretch(1);
    operator_lbl = label(header, QString(), 14, Weight::Bold);
    user->addWidget(operator_lbl);
    user->addSpacing(px(6));
    ButtonStyle admin_style;
    admin_style.hover = pal::EDGE;
    admin_style.text = pal::AMBER;
    admin_style.border = pal::AMBER;
    admin_style.border_width = std::max(1, px(1));
    admin_style.radius = px(6);
    admin_btn = new FlatButton(QStringLiteral("ADMIN"), admin_style, font(12, Weight::Bold), header);
    admin_btn->setFixedSize(px(80), px(28));
    on_click(admin_btn, [this] { show_admin(); });
    user->addWidget(admin_btn);
    admin_gap_ = new QWidget(header);
    admin_gap_->setFixedSize(px(8), 1);
    user->addWidget(admin_gap_);
    admin_btn->hide();
    admin_gap_->hide();
    user->addWidget(small_button(header, QStringLiteral("Log out"), [this] { log_out(); }, 80, 28));
    user->addSpacing(px(8));
    user->addWidget(small_button(header, QStringLiteral("Exit"), [this] { quit_app(); }, 70, 28));
    right->addLayout(user);
    right->addStretch(1);
    hrow->addLayout(right);
    hrow->addSpacing(px(28));
    root->addWidget(header);
    _bind_header_click(header);

    // Glow line.
    auto* glow = new GlowLine(this);
    glow->setFixedHeight(px(4));
    root->addWidget(glow);

    // Body: stage on the left, RECENT PARTS on the right.
    auto* body = new QHBoxLayout();
    body->setContentsMargins(px(28), px(18), px(28), px(18));
    body->setSpacing(px(18));
    stage = new RoundPanel(this, pal::PANEL, px(18), pal::EDGE, std::max(1, px(1)));
    stage->setObjectName(QStringLiteral("stage"));
    body->addWidget(stage, 1);

    auto* side = new RoundPanel(this, pal::PANEL, px(18), pal::EDGE, std::max(1, px(1)));
    side->setObjectName(QStringLiteral("side"));
    side->setFixedWidth(px(330));
    auto* scol = new QVBoxLayout(side);
    scol->setContentsMargins(0, 0, 0, 0);
    scol->setSpacing(0);
    auto* stop = new QHBoxLayout();
    stop->setContentsMargins(px(22), px(20), px(14), px(10));
    stop->addWidget(label(side, QStringLiteral("RECENT PARTS"), 14, Weight::Bold, pal::MUTED));
    stop->addStretch(1);
    auto* clear = small_button(side, QStringLiteral("Clear"), [this] { clear_recent(); }, 64, 26);
    stop->addWidget(clear);
    scol->addLayout(stop);
    recent_box = new QWidget(side);
    auto* rcol = new QVBoxLayout(recent_box);
    rcol->setContentsMargins(px(14), px(14), px(14), px(14));
    rcol->setSpacing(px(3));
    rcol->addStretch(1);
    scol->addWidget(recent_box, 1);
    body->addWidget(side);
    root->addLayout(body, 1);

    // Footer.
    auto* footer = new QWidget(this);
    footer->setFixedHeight(px(40) + px(10));
    auto* frow = new QHBoxLayout(footer);
    frow->setContentsMargins(px(28), 0, px(28), px(10));
    frow->setSpacing(px(8));
    frow->addWidget(label(footer, QStringLiteral("Click the top bar (or F11) to switch full screen / window"), 12,
                          Weight::Normal, pal::MUTED));
    frow->addStretch(1);
    frow->addWidget(small_button(footer, QStringLiteral("Show LightBurn"), [this] { show_lightburn(); }, 130, 28));
    frow->addWidget(small_button(footer, QStringLiteral("Log"), [this] { open_log(); }, 60, 28));
    frow->addWidget(small_button(footer, QStringLiteral("Setup"), [this] { show_setup(); }, 80, 28));
    root->addWidget(footer);

    refresh_client_logo();
    refresh_side();
}

void Station::_bind_header_click(QWidget* w)
{
    // The header and its frames and labels toggle the window; buttons keep
    // their own clicks.
    auto bind = [](QWidget* x) {
        if (qobject_cast<QAbstractButton*>(x)) return;
        x->setProperty("header_click", true);
    };
    bind(w);
    for (QWidget* c : w->findChildren<QWidget*>()) bind(c);
}

// ---------------------------------------------------------------- RECENT PARTS

void Station::refresh_side()
{
    auto* col = static_cast<QVBoxLayout*>(recent_box->layout());
    while (col->count() > 1) {   // every row; the final stretch stays
        QLayoutItem* it = col->takeAt(0);
        discard(it->widget());
        delete it;
    }
    int at = 0;
    for (const PartRow& part : db->recent(12, recent_after)) {
        auto* row = new RoundPanel(recent_box, pal::PANEL_2, px(10));
        row->setFixedHeight(px(40));
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(px(12), 0, px(12), 0);
        r->setSpacing(0);
        r->addWidget(label(row, part.serial, 15, Weight::Bold, pal::TEXT, Family::Mono));
        r->addSpacing(px(6));
        if (part.operator_ && !part.operator_->isEmpty())
            r->addWidget(label(row, part.operator_->left(10), 11, Weight::Normal, pal::MUTED));
        r->addStretch(1);
        r->addWidget(label(row, part.status, 11, Weight::Bold, pal::status_color(part.status)));
        col->insertWidget(at++, row);
    }
    const TodayStats t = db->stats_today();
    stats_lbl->setText(QStringLiteral("TODAY   %1 lased   ·   %2 pass   ·   %3 fail").arg(t.lased).arg(t.pass).arg(t.fail));
}

void Station::clear_recent()
{
    recent_after = db->last_id();
    _save_state();
    slog::info("Recent parts list cleared (after part id %s)", recent_after);
    refresh_side();
}

// ---------------------------------------------------------------- stage

void Station::clear_stage(const QColor& color)
{
    _screen.reset();
    if (anim) {
        anim->stop();
        anim->deleteLater();
        anim = nullptr;
    }
    for (QWidget* w : stage->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) discard(w);
    delete stage->layout();
    stage->set_fill(color);
    key_handler = nullptr;
}

// ---------------------------------------------------------------- state file

void Station::_load_state()
{
    json st = json::object();
    try {
        if (QFileInfo::exists(state_path)) st = read_json_file(state_path);
    } catch (const std::exception&) {
        st = json::object();
    }
    if (!st.is_object()) st = json::object();

    recent_after = 0;
    if (st.contains("recent_after")) {
        try {
            recent_after = json_to_int(st["recent_after"]);
        } catch (const std::exception&) {
            recent_after = 0;
        }
    }

    if (st.contains("program") && st["program"].is_string()) {
        const QString name = QString::fromStdString(st["program"].get<std::string>());
        const QString path = QDir(programs_dir).filePath(name);
        // Only a file in the programs folder itself.
        const bool plain_name = !name.isEmpty() && QFileInfo(name).fileName() == name && name != QLatin1String("..");
        if (plain_name && QFileInfo(path).isFile()) {
            try {
                program = Program(path);
            } catch (const std::exception& e) {
                slog::exception(e, "Could not open program %s", path);
            }
        }
    }
}

void Station::_save_state()
{
    json st = json::object();
    st["program"] = program ? QFileInfo(program->path()).fileName().toStdString() : std::string();
    st["recent_after"] = recent_after;
    write_json_file(state_path, st, false);
}

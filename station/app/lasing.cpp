// Lasing a part: the job is written and sent to LightBurn on a worker while
// the lasing screen sweeps a beam over the dimmed code; when LightBurn has
// run the job the part is LASED. The job file's name and writer live here
// too (the red light writes its job the same way).

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/run_bg.h"
#include "config/config.h"
#include "lightburn/lightburn.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/nudge.h"
#include "qr_job/quick_job.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Wall-clock seconds to the millisecond. The clock can be set back while a part is lased, so
// show_lasing clamps the difference at 0.
double now_seconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(s * 1000)));
}

bool setting_on(const json& cfg, std::string_view key)
{
    const json* v = config::find(cfg, key);
    return v ? config::truthy(*v) : true;
}

// What the beam animation of one lasing screen keeps between frames.
struct Beam {
    // Pixels from the code's top edge down to the beam, kept from 0 to size - 1 by the timer's
    // modulo.
    int y = 0;
    int speed = 0;
    int strip_h = 0;
    bool done = false;
    std::vector<QImage> strips;   // the dimmed code, cut into horizontal strips
};

} // namespace

// ---------------------------------------------------------------- the job file

QString Station::job_file_name(const QString& serial)
{
    // A separator in a serial would lead into another folder, so "A/1" becomes "A_1.lbrn2";
    // Windows forbids further characters in names.
    QString name = serial;
#ifdef Q_OS_WIN
    static const QString bad = QStringLiteral("/\\:*?\"<>|");
#else
    static const QString bad = QStringLiteral("/\\");
#endif
    for (QChar& c : name)
        if (bad.contains(c)) c = QLatin1Char('_');
    return name + QStringLiteral(".lbrn2");
}

QString Station::job_path(const QString& s) const
{
    return QDir(jobs_dir).filePath(job_file_name(s));
}

JobContext Station::_job_context()
{
    // Gathers the inputs of _write_job into one value, which lase() takes before the worker
    // starts, so the job follows the settings of that moment.
    JobContext ctx;
    ctx.cfg = cfg;
    ctx.template_ = template_;
    ctx.nudge = _nudge_now();
    ctx.program = program;
    return ctx;
}

void Station::_write_job(const QString& s, const QString& path, const JobContext& ctx)
{
    // A program builds the job by itself and the template is not looked at; without one,
    // build_lbrn2 works from the settings and the template, or an empty string when there is none.
    // Both results then take the same nudge.
    QString text;
    if (ctx.program) {
        auto setting = [&](std::string_view key, const char* fallback) {
            const json v = config::get(ctx.cfg, key);
            return v.is_string() && !v.get<std::string>().empty() ? QString::fromStdString(v.get<std::string>())
                                                                   : QString::fromLatin1(fallback);
        };
        text = ctx.program->build(s, setting("qr.error_correction", "M"), setting("qr.type", "qr"));
    } else {
        text = qr_job::build_lbrn2(s, ctx.cfg, ctx.template_.value_or(QString()));
    }
    const auto [cx, cy] = config::bed_center(ctx.cfg);
    text = qr_job::nudge_job(text, ctx.nudge.dx, ctx.nudge.dy, ctx.nudge.scale, QPointF(cx, cy));
    lbrn::write_text_file(path, text);
}

// ---------------------------------------------------------------- lase

void Station::lase(bool loaded)
{
    // Up to run_bg this copies into locals what the worker needs, since the serial and settings
    // can change while the laser runs. loaded means the job is in LightBurn already, so the worker
    // skips writing the file, choosing the device and loading.
    if (!serial) {
        show_home();
        return;
    }
    const QString s = *serial;
    const QString path = job_path(s);

    // The lase takes over the red light's framing; with _framing cleared,
    // leaving the red light does not stop it a second time.
    const std::optional<QString> framing = _framing;
    _framing.reset();
    leave_redlight();

    // Taken before the first show_lasing, so all three stages count from one start.
    _lase_t0 = now_seconds();
    show_lasing(QStringLiteral("sending"));

    if (!loaded) _refresh_program();
    const JobContext ctx = _job_context();
    const bool sim = simulate;
    const bool uncheck = setting_on(cfg, "lightburn.uncheck_mark_selected");
    const bool hide = setting_on(cfg, "lightburn.hide_window");
    std::shared_ptr<LightBurn> link = lb;
    SharedFlag lasing = _lasing;
    QPointer<Station> self(this);

    auto send = [=]() mutable {
        if (loaded) {
            if (framing && !sim) {
                link->windows().stop_framing();
                sleep_seconds(0.5);
            }
        } else {
            _write_job(s, path, ctx);
        }
        // A simulated lase still writes its file (unless loaded), waits a second and returns
        // normally, so the part is marked lased like a real one; the "lasing" stage is not shown.
        if (sim) {
            sleep_seconds(1.0);
            return;
        }
        if (!link->ensure_running(45.0, uncheck)) {
            QString why = link->problem();
            if (why.isEmpty()) why = QStringLiteral("LightBurn is not running and could not be started.");
            throw LightBurnError(why);
        }
        if (!loaded) {
            // Only a program names a device. It is selected before the job is loaded; with an
            // empty name no command is sent.
            const QString device = ctx.program ? ctx.program->device() : QString();
            if (!device.isEmpty()) {
                const QString reply = link->send(QStringLiteral("LASER:") + device, 5.0);
                slog::info("Selected LightBurn device %r: %s", device, reply);
            }
            link->load(path);
        }
        // Set before the post, because show_lasing ignores the "lasing" stage while the flag is
        // off. The same test drops a post that is handled only after start() has returned.
        lasing = true;
        bg::post([self, s] {
            if (self && self->_still_lasing(s)) self->show_lasing(QStringLiteral("lasing"));
        });
        try {
            link->start();
        } catch (...) {
            // Cleared on failure too, so a late post cannot draw LASING… over the banner; the
            // rethrow carries the error to the callback.
            lasing = false;
            throw;
        }
        lasing = false;
        if (hide) link->keep_hidden(3.0);
    };
    // Until LightBurn answers, no list or counting claim may hand this serial
    // out again, even if its row looks unlased (an early scan may fail it).
    db->hold(s);
    bg::run_bg(
        std::move(send),
        [self, s, path] {
            if (!self) return;
            self->db->release(s);
            self->_lased(s, path);
        },
        [self, s](std::exception_ptr e) {
            if (!self) return;
            self->db->release(s);
            // The banner is about this part: TRY AGAIN must lase it, not a
            // part the operator reserved since.
            self->serial = s;
            self->error_banner(error_message(e));
        });
}

void Station::_lased(const QString& s, const QString& path)
{
    // The row is marked before the screen is checked: the part has been lased even if the operator
    // has gone on to another screen.
    slog::info("Lased %s (job %s)", s, path);
    db->mark_lased(s);
    refresh_side();
    // The operator may have moved on (LASER DONE before the laser stopped).
    if (!_still_lasing(s)) return;
    take_front();
    show_lasing(QStringLiteral("done"));
}

bool Station::_still_lasing(const QString& s) const
{
    // _screen is "lasing" in all three stages and for any part, so the serial has to match as
    // well.
    return _screen == QStringLiteral("lasing") && serial == s;
}

void Station::laser_done_no_scan()
{
    slog::info("Done (no scan test): %s", serial);
    show_home();
}

// ---------------------------------------------------------------- the lasing screen

void Station::show_lasing(const QString& stage_name)
{
    const bool sending = stage_name == QLatin1String("sending");
    const bool done = stage_name == QLatin1String("done");
    if (stage_name == QLatin1String("lasing") && (!serial || !_lasing)) return;
    if (!serial) return;
    const QString s = *serial;

    clear_stage();
    _screen = QStringLiteral("lasing");

    auto [canvas, info, col] = code_and_column(s, 380, 50);

    // The dimmed code, cut into strips once; the beam only hides and shows them.
    const int size = canvas->size(), m = canvas->margin();
    auto beam = std::make_shared<Beam>();
    beam->done = done;
    // Pixels per 16 ms tick. At a factor of 1 a code of 380 pixels takes 95 ticks, about 1.5 s,
    // while sending and 190 ticks, about 3 s, while lasing.
    beam->speed = sending ? px(4) : px(2);
    beam->strip_h = std::max(4, px(10));
    if (!done && size > 0) {
        QImage dim(size, size, QImage::Format_RGB32);
        dim.fill(pal::PANEL);
        {
            // The painter has its own block because it has to end before dim is copied from. At an
            // opacity of 0.22 the code keeps 22% of its colour over the panel's fill.
            QPainter p(&dim);
            p.setOpacity(1.0 - 0.78);
            p.drawImage(QRect(0, 0, size, size), canvas->image());
        }
        // The last strip takes what is left: 475 pixels in strips of 12 make 39 full ones and one
        // of 7.
        for (int top = 0; top < size; top += beam->strip_h)
            beam->strips.push_back(dim.copy(0, top, size, std::min(beam->strip_h, size - top)));
    }
    const int glow_out = px(10), beam_out = px(14), glow_half = px(5);
    canvas->overlay = [beam, size, m, glow_out, beam_out, glow_half, this](QPainter& p) {
        if (beam->done) return;
        // A strip is drawn while its lower edge is below the beam. With strips of 10 and y at 25,
        // those ending at 10 and 20 are left out, so the undimmed code shows above the beam.
        for (int i = 0; i < int(beam->strips.size()); ++i)
            if ((i + 1) * beam->strip_h > beam->y) p.drawImage(m, m + i * beam->strip_h, beam->strips[i]);
        const int y = m + beam->y;
        p.fillRect(QRect(QPoint(m - glow_out, y - glow_half), QPoint(m + size + glow_out, y + glow_half)),
                   pal::RED_DARK);
        p.setPen(QPen(pal::BEAM, std::max(1, px(3))));
        p.drawLine(m - beam_out, y, m + size + beam_out, y);
    };

    QString title = QStringLiteral("SENDING TO LIGHTBURN…");
    if (stage_name == QLatin1String("lasing")) title = QStringLiteral("LASING…");
    if (done) title = QStringLiteral("✓  COMPLETED");
    auto* title_lbl = label(info, title, 44, Weight::Bold, done ? pal::GREEN : pal::RED);
    title_lbl->setObjectName(QStringLiteral("lasing_title"));
    // At the design size "SENDING TO LIGHTBURN…" is wider than the stage
    // leaves beside the code; the title then shrinks to the room there is.
    const int room = stage->width() - 2 * px(20) - canvas->width() - px(50);
    QFont tf = title_lbl->font();
    // tf is a copy, so the kit's cached font keeps its size. Shrinking ends at px(20), whatever
    // the width.
    while (tf.pixelSize() > px(20) && QFontMetrics(tf).horizontalAdvance(title) > room)
        tf.setPixelSize(tf.pixelSize() - 1);
    title_lbl->setFont(tf);
    col->addWidget(title_lbl);
    col->addWidget(label(info, s, 34, Weight::Bold, pal::TEXT, Family::Mono));
    col->addSpacing(px(6));
    auto* timer = label(info, QString(), 18, Weight::Normal, pal::MUTED);
    timer->setObjectName(QStringLiteral("lasing_timer"));
    col->addWidget(timer);
    col->addSpacing(px(30));

    if (!sending) {
        const bool scan = scan_test_on();
        QString text;
        if (scan)
            text = done ? QStringLiteral("Take the part out and test it\nwith the scanner.")
                        : QStringLiteral("When the laser stops, take the part out\nand test it with the scanner.");
        else
            text = done ? QStringLiteral("Take the part(s) out and load\nthe next one(s).")
                        : QStringLiteral("When the laser stops, take the part(s) out\nand load the next one(s).");
        auto* how = label(info, text, 18);
        how->setAlignment(Qt::AlignLeft);
        col->addWidget(how);
        col->addSpacing(px(24));
        if (scan)
            col->addWidget(big_button(info, QStringLiteral("LASER DONE  →  TEST PART"), [this] { show_verify(serial); },
                                      pal::RED, pal::RED_DARK, 440));
        else
            col->addWidget(big_button(info, QStringLiteral("LASER DONE  →  NEXT PART(S)"),
                                      [this] { laser_done_no_scan(); }, pal::RED, pal::RED_DARK, 440));
    }

    const double t0 = _lase_t0.value_or(now_seconds());
    auto seconds = [t0] { return qint64(std::floor(std::max(0.0, now_seconds() - t0))); };
    if (done) {
        timer->setText(QStringLiteral("Took  %1 s").arg(seconds()));
        return;
    }
    timer->setText(QStringLiteral("Elapsed  %1 s").arg(seconds()));
    // The callback holds plain pointers to canvas and timer, and its context is the station, so
    // anim has to be stopped before those widgets are deleted.
    anim = new QTimer(this);
    anim->setInterval(16);
    connect(anim, &QTimer::timeout, this, guard([beam, size, canvas = canvas, timer, seconds] {
                // Wraps to the top: 378 + 4 with a size of 380 gives 2. The test avoids a modulo
                // by 0.
                if (size > 0) beam->y = (beam->y + beam->speed) % size;
                timer->setText(QStringLiteral("Elapsed  %1 s").arg(seconds()));
                canvas->update();
            }));
    anim->start();
}

#include "qr_job/job_file.h"

#include "check/job_check.h"
#include "common/platform_name.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/nudge.h"
#include "qr_job/quick_job.h"

#include <QCryptographicHash>
#include <QPointF>

namespace {

// A name no file system folds into another's: printable ASCII without
// lower case. "~" marks the hash suffix, so a serial holding one is never
// taken as it is.
bool plain_name(const QString& name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || (u >= 'a' && u <= 'z') || u == '~') return false;
    }
    return true;
}

// The names Windows keeps for devices, whatever follows the first dot.
bool names_a_device(const QString& file_name)
{
    static const QStringList devices = [] {
        QStringList d{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        for (const char* port : {"COM", "LPT"}) {
            for (const QString& n : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                     QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                     QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("\u00b9"),
                                     QStringLiteral("\u00b2"), QStringLiteral("\u00b3")})
                d << QString::fromLatin1(port) + n;
        }
        return d;
    }();
    QString stem = file_name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' '))) stem.chop(1);   // "NUL .x" opens NUL too
    return devices.contains(stem, Qt::CaseInsensitive);
}

} // namespace

QString job_file_name(const QString& serial)
{
    return job_file_name(serial, windows_file_names());
}

QString job_file_name(const QString& serial, bool windows_names)
{
    QString name = serial;
    const QString bad = windows_names ? QStringLiteral("/\\:*?\"<>|") : QStringLiteral("/\\");
    for (QChar& c : name)
        if (bad.contains(c)) c = QLatin1Char('_');
    const bool device = windows_names && names_a_device(name + QStringLiteral(".lbrn2"));
    if (device) name.prepend(QLatin1Char('_'));
    if (name != serial || !plain_name(serial))
        name += QLatin1Char('~') +
                QString::fromLatin1(QCryptographicHash::hash(serial.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    return name + QStringLiteral(".lbrn2");
}

void write_job(const QString& serial, const QString& path, const JobContext& ctx)
{
    const Settings& s = ctx.settings;
    QString text;
    if (ctx.program)
        text = ctx.program->build(serial, s.error_correction(), s.code_type());
    else
        text = qr_job::build_lbrn2(serial, s.tree(), ctx.template_.value_or(QString()));
    const auto [cx, cy] = s.bed_center();
    text = qr_job::nudge_job(text, ctx.nudge.dx, ctx.nudge.dy, ctx.nudge.scale, QPointF(cx, cy));
    lbrn::write_text_file(path, text);
    // The file as LightBurn will load it, its codes read back: one that
    // would not scan stops the lase here, before anything is sent.
    check::check_job_file(path, serial,
                          check::Expectation::from_settings(s.tree(), ctx.program ? &*ctx.program : nullptr));
}

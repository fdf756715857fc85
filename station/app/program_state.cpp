// The current program as the screens ask about it: its label and summary,
// the code type and size, whether parts are scanned, the serial pattern, and
// adding a program file to the programs folder.

#include "app/station.h"

#include "common/errors.h"
#include "common/log.h"
#include "config/config.h"

#include <QBoxLayout>
#include <QDir>
#include <QLabel>

namespace {

QString text_of(const json& v, const QString& fallback)
{
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return fallback;
}

double number_of(const json& v, double fallback)
{
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return fallback;
}

} // namespace

void Station::save_settings(const std::string& section, const json& fields)
{
    config::save(section, fields, QDir(base).filePath(QStringLiteral("config.json")));
}

QString Station::short_number(double v)
{
    return QString::number(v, 'g', 6);
}

void Station::_refresh_program()
{
    // Quick Serialize needs no re-reading.
}

bool Station::is_text() const
{
    return text_of(config::get(cfg, "qr.type"), QStringLiteral("qr")) == QLatin1String("text");
}

double Station::code_size() const
{
    if (is_text()) return number_of(config::get(cfg, "qr.text_height_mm"), 5);
    return number_of(config::get(cfg, "qr.size_mm"), 5);
}

bool Station::scan_test_on() const
{
    if (is_text()) return false;   // there is nothing to scan
    const json* v = config::find(cfg, "verify.scan_test");
    return v ? config::truthy(*v) : true;
}

Switch* Station::_scan_switch(QWidget* parent, bool is_on, std::function<void(bool)> set_on)
{
    auto* col = qobject_cast<QBoxLayout*>(parent->layout());
    auto* block = new QWidget(parent);
    auto* b = new QVBoxLayout(block);
    b->setContentsMargins(px(24), px(14), 0, 0);
    b->setSpacing(px(4));
    if (col) col->addWidget(block, 0, Qt::AlignLeft);
    if (is_text()) {
        b->addWidget(label(block, QStringLiteral("Scan test: off while the code type is Text (nothing to scan)."), 13,
                           Weight::Normal, pal::MUTED));
        return nullptr;
    }
    Switch* sw = switch_button(block, QStringLiteral("Scan test after lasing"), is_on, 15, pal::TEXT, std::move(set_on));
    b->addWidget(sw);
    b->addWidget(label(block, QStringLiteral("Off = just lase, no scanning (the part is logged as LASED)."), 12,
                       Weight::Normal, pal::MUTED));
    return sw;
}

Pattern Station::serial_pattern() const
{
    const json* boxes = config::find(cfg, "serial_format.boxes");
    const json* length = config::find(cfg, "serial_format.length");
    return parse_format(boxes ? *boxes : json::array(), length ? *length : json(10));
}

bool Station::uses_client_list() const
{
    return false;
}

QString Station::program_label() const
{
    return QStringLiteral("Quick Serialize (built-in)");
}

QString Station::program_detail(bool extras) const
{
    Q_UNUSED(extras);
    const QString size = short_number(code_size());
    if (is_text())
        return QStringLiteral("Text ") + format_label(serial_pattern()) + QStringLiteral(", ") + size +
               QStringLiteral(" mm tall, centred on the bed");
    QString line = size + QStringLiteral(" × ") + size + QStringLiteral(" mm code, centred on the bed");
    const json* scan = config::find(cfg, "verify.scan_test");
    if (scan && !config::truthy(*scan)) line += QStringLiteral("   ·   NO SCAN TEST");
    return line;
}

std::optional<QString> Station::add_program()
{
    return std::nullopt;
}

Nudge& Station::_nudge_now()
{
    const QString now = program_label();
    if (nudge.program != now) nudge = Nudge{0.0, 0.0, 1.0, now};
    return nudge;
}

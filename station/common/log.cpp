#include "common/log.h"

#include "common/errors.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace slog {
namespace {

std::mutex g_mutex;
std::unique_ptr<QFile> g_file;

const char* level_name(Level l)
{
    switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Critical: return "CRITICAL";
    }
    return "INFO";
}

// Python's repr() of a float: shortest text that reads back the same value,
// with ".0" on whole numbers and an exponent outside 1e-4 .. 1e16.
QString float_repr(double d)
{
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    double a = std::fabs(d);
    bool sci = a != 0.0 && (a < 1e-4 || a >= 1e16);
    auto r = std::to_chars(buf, buf + sizeof buf, d, sci ? std::chars_format::scientific : std::chars_format::fixed);
    QString s = QString::fromLatin1(buf, int(r.ptr - buf));
    if (!sci && !s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
    return s;
}

QString quote(const QString& s)
{
    // Python picks double quotes when the text holds a single quote and no double one.
    QChar q = (s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"'))) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(q);
    for (QChar c : s) {
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == q) { out += QLatin1Char('\\'); out += c; }
        else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
        else out += c;
    }
    out += q;
    return out;
}

double as_double(const Arg& a)
{
    return std::visit([](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, QString>) return v.toDouble();
        else if constexpr (std::is_same_v<T, std::monostate>) return 0.0;
        else return double(v);
    }, a.value());
}

// The C library's printf, which rounds as Python's % does (QString::asprintf does not).
template <class T>
QString cformat(const char* spec, T value)
{
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, spec, value);
    if (n < 0) return {};
    if (size_t(n) < sizeof buf) return QString::fromLatin1(buf, n);
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, value);
    return QString::fromLatin1(big.data(), n);
}

} // namespace

QString str(const Arg& a)
{
    return std::visit([](const auto& v) -> QString {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return QStringLiteral("None");
        else if constexpr (std::is_same_v<T, bool>) return v ? QStringLiteral("True") : QStringLiteral("False");
        else if constexpr (std::is_same_v<T, double>) return float_repr(v);
        else if constexpr (std::is_same_v<T, QString>) return v;
        else return QString::number(v);
    }, a.value());
}

QString repr(const Arg& a)
{
    if (auto* s = std::get_if<QString>(&a.value())) return quote(*s);
    return str(a);
}

QString format(std::string_view fmt, std::initializer_list<Arg> args)
{
    QString out;
    auto next = args.begin();
    auto take = [&]() -> Arg { return next != args.end() ? *next++ : Arg(); };
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            size_t j = fmt.find('%', i);
            if (j == std::string_view::npos) j = fmt.size();
            out += QString::fromUtf8(fmt.data() + i, qsizetype(j - i));
            i = j;
            continue;
        }
        // %[flags][width][.precision]conversion
        size_t j = i + 1;
        while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) ++j;
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
        }
        if (j >= fmt.size()) { out += QString::fromUtf8(fmt.data() + i, qsizetype(fmt.size() - i)); break; }
        char conv = fmt[j];
        std::string spec(fmt.substr(i, j - i));
        i = j + 1;
        switch (conv) {
        case '%': out += QLatin1Char('%'); break;
        case 's': out += str(take()); break;
        case 'r': out += repr(take()); break;
        case 'd': case 'i': case 'x': case 'X': {
            Arg a = take();
            long long n = 0;
            if (auto* b = std::get_if<bool>(&a.value())) n = *b;
            else if (auto* u = std::get_if<std::uint64_t>(&a.value())) n = static_cast<long long>(*u);
            else if (auto* s = std::get_if<std::int64_t>(&a.value())) n = *s;
            else n = static_cast<long long>(std::trunc(as_double(a)));
            out += cformat((spec + "ll" + (conv == 'i' ? 'd' : conv)).c_str(), n);
            break;
        }
        case 'f': case 'F': case 'g': case 'G': case 'e': case 'E':
            out += cformat((spec + conv).c_str(), as_double(take()));
            break;
        default:
            out += QString::fromUtf8(spec.data(), qsizetype(spec.size())) + QLatin1Char(conv);
        }
    }
    return out;
}

void setup_log(const QString& path)
{
    std::lock_guard lock(g_mutex);
    auto f = std::make_unique<QFile>(path);
    if (f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        g_file = std::move(f);
    else
        g_file.reset();
}

void close_log()
{
    std::lock_guard lock(g_mutex);
    g_file.reset();
}

QString log_path()
{
    std::lock_guard lock(g_mutex);
    return g_file ? g_file->fileName() : QString();
}

void write(Level level, const QString& message, const QString& trace)
{
    if (level < Level::Info) return;
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
        + QLatin1Char(' ') + QLatin1String(level_name(level)) + QLatin1Char(' ') + message + QLatin1Char('\n');
    if (!trace.isEmpty()) line += trace + QLatin1Char('\n');
    std::lock_guard lock(g_mutex);
    if (!g_file) return;
    g_file->write(line.toLocal8Bit());
    g_file->flush();
}

QString trace_of(const std::exception& e) { return error_text(e); }
QString trace_of(const std::exception_ptr& e) { return error_text(e); }

} // namespace slog

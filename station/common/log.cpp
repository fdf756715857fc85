/*
 * Formats log messages with Python-style % conversions and appends them to one shared log file.
 * format splits the pattern into plain text and conversions, and turns each argument into text
 * through str, repr or the num functions. write then adds time and level, escapes control
 * characters and appends the record. The open file is shared by all threads under g_mutex, so
 * setup_log must have opened it before write has any effect.
 */
#include "common/log.h"

#include "common/errors.h"
#include "common/numbers.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace slog {
namespace {

std::mutex g_mutex;
// Touched only with g_mutex held. Null means no log is open, and write then drops the record.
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
    double a = std::fabs(d);
    // Zero is tested apart because it lies below 1e-4 yet is written 0.0. So 5 gives 5.0, while
    // 0.00001 and 1e16 take the exponent form.
    bool sci = a != 0.0 && (a < 1e-4 || a >= 1e16);
    QString s = QString::fromStdString(sci ? num::shortest(d) : num::shortest_fixed(d));
    if (!sci && !s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
    return s;
}

QString quote(const QString& s)
{
    // Python picks double quotes when the text holds a single quote and no double one.
    QChar q = (s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"'))) ? QLatin1Char('"') : QLatin1Char('\'');
    // Text with both kinds of quote stays in single quotes, and its own single quotes get a
    // backslash. Backslashes are doubled so an escape can be told from the same characters in the
    // text.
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
        // Text that does not parse as a number counts as 0, as an empty argument does, so a
        // mismatched argument still gives a line.
        if constexpr (std::is_same_v<T, QString>) return num::parse_double(v).value_or(0.0);
        else if constexpr (std::is_same_v<T, std::monostate>) return 0.0;
        else return double(v);
    }, a.value());
}

// One line per record: a line break or another control character in a
// message (a serial from a client's list, a file name, an error's text) is
// written as an escape, so no message can start a line of its own.
QString one_line(const QString& text)
{
    auto plain = [](QChar c) {
        const char16_t u = c.unicode();
        return !(u < 0x20 && u != u'\t') && !(u >= 0x7F && u <= 0x9F) && u != 0x2028 && u != 0x2029;
    };
    // Most text needs no escape and is returned as it is, without building a copy character by
    // character.
    if (std::all_of(text.begin(), text.end(), plain)) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (plain(c)) out += c;
        else if (u == u'\n') out += QStringLiteral("\\n");
        else if (u == u'\r') out += QStringLiteral("\\r");
        else if (u > 0xFF) out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// The parts of a conversion "%[flags][width][.precision]" (without its letter).
struct Spec {
    std::string flags;
    int width = 0;
    // -1 means no precision was given. A point without digits, as in "%.f", gives 0 instead.
    int precision = -1;
};

Spec parse_spec(std::string_view spec)
{
    Spec p;
    size_t i = 1; // past '%'
    while (i < spec.size() && std::string_view("-+ #0").find(spec[i]) != std::string_view::npos) p.flags += spec[i++];
    auto digits = [&] {
        // Capped at every step, so a long run of digits can't overflow the int: "%99999d" gets a
        // width of 1000.
        int v = 0;
        while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') v = std::min(v * 10 + (spec[i++] - '0'), 1000);
        return v;
    };
    p.width = digits();
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        p.precision = digits();
    }
    return p;
}

} // namespace

QString str(const Arg& a)
{
    return std::visit([](const auto& v) -> QString {
        using T = std::decay_t<decltype(v)>;
        // The bool branch must come before the general number branch at the end, which would write
        // 1 or 0.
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
    // Hands out the arguments in order. Once they run out, a default Arg takes the place of each
    // one missing; arguments left over are ignored.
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
        // A pattern that ends inside a conversion, such as "50%" or "%5.", has that tail copied as
        // it stands.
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
            // Integers are read directly, because a double holds them exactly only up to 2^53.
            // Other values go through as_double and lose their fraction toward zero: 2.9 gives 2
            // and -2.9 gives -2.
            if (auto* b = std::get_if<bool>(&a.value())) n = *b;
            else if (auto* u = std::get_if<std::uint64_t>(&a.value())) n = static_cast<long long>(*u);
            else if (auto* s = std::get_if<std::int64_t>(&a.value())) n = *s;
            else n = static_cast<long long>(std::trunc(as_double(a)));
            const Spec p = parse_spec(spec);
            out += QString::fromStdString(num::printf_integer(n, conv, p.flags, p.width, p.precision));
            break;
        }
        case 'f': case 'F': case 'g': case 'G': case 'e': case 'E': {
            // Written as the "C" locale writes them: a decimal point, never
            // the comma of the machine's locale.
            const Spec p = parse_spec(spec);
            out += QString::fromStdString(num::printf_double(as_double(take()), conv, p.flags, p.width, p.precision));
            break;
        }
        default:
            // An unknown conversion is copied out whole and takes no argument, so the conversions
            // after it still get theirs.
            out += QString::fromUtf8(spec.data(), qsizetype(spec.size())) + QLatin1Char(conv);
        }
    }
    return out;
}

void setup_log(const QString& path)
{
    // The new file is opened before the old one is let go. If opening fails, the old log is closed
    // as well and logging stops until the next successful call.
    std::lock_guard lock(g_mutex);
    auto f = std::make_unique<QFile>(path);
    // A new log is readable by its owner only: it names operators and parts.
    if (f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner))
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
        + QLatin1Char(' ') + QLatin1String(level_name(level)) + QLatin1Char(' ') + one_line(message) + QLatin1Char('\n');
    if (!trace.isEmpty()) line += one_line(trace) + QLatin1Char('\n');
    // The text is ready before the lock is taken, which keeps the wait short for other threads.
    // Message and trace go out in one write under it, so no other thread's record can fall between
    // them.
    std::lock_guard lock(g_mutex);
    if (!g_file) return;
    g_file->write(line.toUtf8());
    // Hands the record to the system at once, so it does not sit in the QFile's buffer if the
    // program dies.
    g_file->flush();
}

QString trace_of(const std::exception& e) { return error_text(e); }
QString trace_of(const std::exception_ptr& e) { return error_text(e); }

} // namespace slog

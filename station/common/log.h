#pragma once
// The station's one logger. Records go to station.log in the app folder,
// appended, INFO and above, one line each:
//   2026-12-15 03:25:02,123 INFO message
// Messages are printf-style: %s the plain value, %r the value in quotes,
// %d, %i, %g, %e, %f (with flags, width and precision) and %%. Booleans print
// True/False and an empty optional (or nullptr) None.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace slog {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// One value handed to a placeholder.
class Arg {
public:
    using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, QString>;

    Arg() = default;
    Arg(std::nullptr_t) {}
    Arg(std::nullopt_t) {}
    Arg(bool b) : v_(b) {}
    Arg(const QString& s) : v_(s) {}
    Arg(const QByteArray& s) : v_(QString::fromUtf8(s)) {}
    Arg(const std::string& s) : v_(QString::fromStdString(s)) {}
    Arg(std::string_view s) : v_(QString::fromUtf8(s.data(), qsizetype(s.size()))) {}
    Arg(const char* s) : v_(s ? QString::fromUtf8(s) : QString()) {}
    Arg(const char16_t* s) : v_(QString::fromUtf16(s)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
    Arg(T n) : v_(std::int64_t(n)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
    Arg(T n) : v_(std::uint64_t(n)) {}
    template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    Arg(T d) : v_(double(d)) {}
    template <class T>
    Arg(const std::optional<T>& o) : Arg(o ? Arg(*o) : Arg()) {}

    const Value& value() const { return v_; }

private:
    Value v_;
};

// Fills a printf-style message. Exposed for tests and for texts built the same way.
QString format(std::string_view fmt, std::initializer_list<Arg> args);

// Python's str() and repr() of a value, as the log prints %s and %r.
QString str(const Arg& a);
QString repr(const Arg& a);

// Opens (appends to) the log file; until then records are dropped.
void setup_log(const QString& path);
// Closes the file; later records are dropped.
void close_log();
QString log_path();

void write(Level level, const QString& message, const QString& trace = {});

template <class... A>
void info(std::string_view fmt, const A&... a) { write(Level::Info, format(fmt, {Arg(a)...})); }
template <class... A>
void warning(std::string_view fmt, const A&... a) { write(Level::Warning, format(fmt, {Arg(a)...})); }
template <class... A>
void error(std::string_view fmt, const A&... a) { write(Level::Error, format(fmt, {Arg(a)...})); }
template <class... A>
void critical(std::string_view fmt, const A&... a) { write(Level::Critical, format(fmt, {Arg(a)...})); }

// The error's kind and message, logged on the line after the record in place
// of a stack trace.
QString trace_of(const std::exception& e);
QString trace_of(const std::exception_ptr& e);

// A record at ERROR (or CRITICAL) followed by the error's kind and message.
template <class E, class... A>
void exception(const E& err, std::string_view fmt, const A&... a)
{
    write(Level::Error, format(fmt, {Arg(a)...}), trace_of(err));
}
template <class E, class... A>
void critical_exception(const E& err, std::string_view fmt, const A&... a)
{
    write(Level::Critical, format(fmt, {Arg(a)...}), trace_of(err));
}

} // namespace slog

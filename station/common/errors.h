#pragma once
// Errors carry a message written for the operator. The kind name is what the
// error banner puts before the message ("ValueError: ...").

#include <QString>
#include <stdexcept>
#include <string>

class StationError : public std::runtime_error {
public:
    StationError(const std::string& kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    StationError(const std::string& kind, const QString& message)
        : StationError(kind, message.toStdString()) {}
    const std::string& kind() const noexcept { return kind_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    std::string kind_;
};

// Bad input refused by an operation (a prefix, a format, a name).
struct ValueError : StationError {
    explicit ValueError(const std::string& m) : StationError("ValueError", m) {}
    explicit ValueError(const QString& m) : StationError("ValueError", m) {}
    explicit ValueError(const char* m) : StationError("ValueError", std::string(m)) {}
};

// A source or a state that can't give what was asked (an exhausted list...).
struct RuntimeError : StationError {
    explicit RuntimeError(const std::string& m) : StationError("RuntimeError", m) {}
    explicit RuntimeError(const QString& m) : StationError("RuntimeError", m) {}
    explicit RuntimeError(const char* m) : StationError("RuntimeError", std::string(m)) {}
};

// A file that could not be read, written or parsed.
struct FileError : StationError {
    explicit FileError(const std::string& m) : StationError("OSError", m) {}
    explicit FileError(const QString& m) : StationError("OSError", m) {}
    explicit FileError(const char* m) : StationError("OSError", std::string(m)) {}
};

// A failure of the register's database (unwritable, busy, damaged).
struct DatabaseError : StationError {
    explicit DatabaseError(const std::string& m) : StationError("DatabaseError", m) {}
    explicit DatabaseError(const QString& m) : StationError("DatabaseError", m) {}
};

// Kind name of any exception: StationError's own, else a generic one.
QString error_kind(const std::exception& e);
// "Kind: message", the form in which errors reach the log and the banner.
QString error_text(const std::exception& e);
// The same for an exception_ptr (as handed to fail callbacks).
QString error_text(const std::exception_ptr& e);
QString error_message(const std::exception_ptr& e);

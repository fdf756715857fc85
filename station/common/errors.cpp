/*
 * Turns a caught exception, or a pointer to one, into a kind name and a message. The exception_ptr
 * forms rethrow what they hold to get its type back.
 */
#include "common/errors.h"

#include <nlohmann/json.hpp>
#include <typeinfo>

QString error_kind(const std::exception& e)
{
    if (auto* s = dynamic_cast<const StationError*>(&e))
        return QString::fromStdString(s->kind());
    if (dynamic_cast<const nlohmann::json::exception*>(&e))
        return QStringLiteral("JSONDecodeError");
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::out_of_range*>(&e))
        return QStringLiteral("ValueError");
    return QStringLiteral("Error");
}

QString error_text(const std::exception& e)
{
    return error_kind(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

QString error_text(const std::exception_ptr& p)
{
    try {
        // A null pointer throws nothing and, like a thrown value that is not a std::exception,
        // ends at the fallback text below.
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
    }
    return QStringLiteral("Error: unknown error");
}

QString error_message(const std::exception_ptr& p)
{
    try {
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

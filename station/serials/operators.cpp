// The operator store of SerialDB: logins with optional PINs, the admin login,
// and the stored PIN forms. No PIN or password is ever logged or kept in
// clear: the table holds "pbkdf2$<salt>$<digest>" (or an older unsalted
// SHA-256 text, still accepted, never written).

#include "serials/serial_db.h"

#include "common/errors.h"
#include "common/values.h"

#include <QDateTime>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// The bytes the stored forms are made of: the name in lower case, ":", the PIN.
QByteArray pin_material(const QString& name, const QString& pin)
{
    return (name.toLower() + QLatin1Char(':') + pin).toUtf8();
}

QByteArray pbkdf2_hex(const QString& name, const QString& pin, const QByteArray& salt)
{
    const QByteArray pass = pin_material(name, pin);
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), PIN_ITERATIONS, EVP_sha256(), int(sizeof out), out) != 1)
        throw RuntimeError("Could not derive the PIN digest");
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex();
}

QByteArray sha256_hex(const QString& name, const QString& pin)
{
    const QByteArray data = pin_material(name, pin);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.constData(), std::size_t(data.size()), out, &n, EVP_sha256(), nullptr) != 1)
        throw RuntimeError("Could not compute the PIN digest");
    return QByteArray(reinterpret_cast<const char*>(out), int(n)).toHex();
}

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

// Every letter's case swapped by Unicode rules (an upper-case letter becomes
// lower case and the other way round; a mapping may be longer, as ß to SS).
QString swap_case(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (char32_t cp : s.toUcs4()) {
        const QString one = QString::fromUcs4(&cp, 1);
        if (QChar::isUpper(cp))
            out += one.toLower();
        else if (QChar::isLower(cp))
            out += one.toUpper();
        else
            out += one;
    }
    return out;
}

qsizetype char_count(const QString& s)
{
    return s.toUcs4().size();
}

} // namespace

// ---- Stored forms ---------------------------------------------------------

std::optional<QString> SerialDB::_pin_hash(const QString& name, const QString& pin)
{
    if (pin.isEmpty()) return std::nullopt;
    unsigned char raw[8];
    if (RAND_bytes(raw, sizeof raw) != 1) throw RuntimeError("The secure random source failed");
    // The salt is used as its 16 hex characters, not the 8 bytes they spell.
    const QByteArray salt = QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex();
    return QStringLiteral("pbkdf2$") + QString::fromLatin1(salt) + QLatin1Char('$') +
           QString::fromLatin1(pbkdf2_hex(name, pin, salt));
}

bool SerialDB::_pin_ok(const std::optional<QString>& stored, const QString& name, const QString& pin)
{
    if (!stored || stored->isEmpty()) return true;
    const QString tag = QStringLiteral("pbkdf2$");
    if (stored->startsWith(tag)) {
        const qsizetype cut = stored->indexOf(QLatin1Char('$'), tag.size());
        if (cut < 0) return false;   // damaged: matches nothing
        const QByteArray salt = stored->mid(tag.size(), cut - tag.size()).toUtf8();
        const QByteArray digest = stored->mid(cut + 1).toUtf8();
        return same_secret(pbkdf2_hex(name, pin, salt), digest);
    }
    return same_secret(sha256_hex(name, pin), stored->toUtf8());
}

// ---- Logins ---------------------------------------------------------------

void SerialDB::ensure_admin()
{
    store().ensure_admin(
        [this] {
            // The same rule as a password set on the admin screen.
            const QString pw = first_admin_password_.trimmed();
            if (char_count(pw) < 4) throw ValueError("The admin password needs at least 4 characters");
            return _pin_hash(ADMIN, pw);
        },
        now_text());
}

QStringList SerialDB::operators(bool include_inactive)
{
    return store().login_names(include_inactive);
}

std::vector<OperatorRow> SerialDB::operator_rows()
{
    return store().operator_rows();
}

void SerialDB::add_operator(const QString& name, const QString& pin)
{
    const QString n = name.trimmed();
    if (n.isEmpty()) throw ValueError("Enter a name");
    auto& d = store();
    if (!d.add_login(n, _pin_hash(n, pin), now_text())) throw ValueError(n + QStringLiteral(" already exists"));
}

bool SerialDB::is_admin(const std::optional<QString>& name)
{
    if (!name) return false;
    const auto l = store().login(*name);
    return l && l->is_admin;
}

bool SerialDB::is_active(const std::optional<QString>& name)
{
    if (!name) return false;
    const auto l = store().login(*name);
    return l && l->active;
}

bool SerialDB::is_admin_login(const QString& name)
{
    return is_admin(name);
}

void SerialDB::set_active(const QString& name, bool on)
{
    if (!on && is_admin_login(name)) throw ValueError("The admin login can't be switched off");
    store().set_active(name, on);
}

void SerialDB::delete_operator(const QString& name)
{
    if (is_admin_login(name)) throw ValueError("The admin login can't be deleted");
    if (!store().delete_login(name)) throw ValueError(QStringLiteral("No operator called ") + name);
}

void SerialDB::set_pin(const QString& name, const std::optional<QString>& pin)
{
    const QString p = pin.value_or(QString()).trimmed();
    if (is_admin_login(name) && char_count(p) < 4)
        throw ValueError("The admin password needs at least 4 characters");
    const auto l = store().login(name);
    if (!l) throw ValueError(QStringLiteral("No operator called ") + name);
    store().set_pin_form(l->name, _pin_hash(l->name, p));
}

bool SerialDB::needs_pin(const QString& name)
{
    const auto l = store().login(name);
    if (!l) return false;
    return (l->pin_hash && !l->pin_hash->isEmpty()) || l->is_admin;
}

bool SerialDB::check_pin(const QString& name, const std::optional<QString>& pin)
{
    const auto l = store().login(name);
    if (!l || !l->active) return false;
    const QString typed = pin.value_or(QString());
    if (_pin_ok(l->pin_hash, l->name, typed)) return true;
    // Caps Lock on: the same PIN with every letter's case swapped.
    const QString swapped = swap_case(typed);
    return swapped != typed && _pin_ok(l->pin_hash, l->name, swapped);
}

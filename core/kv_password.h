#pragma once
// The stored form of user passwords (WORKERS.PWD): "$" and 31 Base64 characters of an 8-byte
// random salt and the first 15 bytes of PBKDF2-HMAC-SHA-256 over the password's Windows-1251
// bytes. Any other stored value is a plain password of an earlier database.

#include <QByteArray>
#include <QString>
#include <stdexcept>

constexpr int kPasswordHashIterations = 20000;
constexpr int kPasswordSaltBytes = 8;

// A password with a character that Windows-1251 has no byte for. Such a password is refused
// wherever one is set or checked: it has no bytes of its own to hash, and passwords differing
// only in such characters would otherwise be taken for one another.
class PasswordCharsetError : public std::runtime_error {
 public:
  explicit PasswordCharsetError(const QString& text) : std::runtime_error(text.toStdString()) {}
};
// Throws PasswordCharsetError: "В пароле есть знак, которого нет в кодировке Windows-1251."
// followed, when the password was to be stored, by " Пароль не сохранён."
void RequireCodePagePassword(const QString& password, bool storing);

// The hashed form with a new salt. Throws PasswordCharsetError.
QString HashUserPassword(const QString& password);
// The hashed form with the given 8-byte salt. Throws PasswordCharsetError, and
// std::invalid_argument for a salt of another length.
QString HashUserPasswordWithSalt(const QString& password, const QByteArray& salt);
// Whether the stored value is in the hashed form.
bool IsHashedPassword(const QString& stored);
// Checks a typed password against the stored value (hashed: constant-time comparison of all
// 15 bytes; plain: exact text comparison). Throws PasswordCharsetError for a typed password
// outside the code page.
bool CheckUserPassword(const QString& stored, const QString& typed);

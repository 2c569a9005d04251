#pragma once
// The stored form of user passwords (WORKERS.PWD): "$" and 31 Base64 characters of an 8-byte
// random salt and the first 15 bytes of PBKDF2-HMAC-SHA-256 over the password's Windows-1251
// bytes. Any other stored value is a plain password of an earlier database.

#include <QString>

constexpr int kPasswordHashIterations = 20000;

// The hashed form with a new salt.
QString HashUserPassword(const QString& password);
// Whether the stored value is in the hashed form.
bool IsHashedPassword(const QString& stored);
// Checks a typed password against the stored value (hashed: constant-time comparison of all
// 15 bytes; plain: exact text comparison).
bool CheckUserPassword(const QString& stored, const QString& typed);

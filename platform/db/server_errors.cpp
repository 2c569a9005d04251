/*
 * Picks a Russian explanation for a failed server attachment from the codes in the client's status
 * vector. raiseConnectError takes the first code that matches, has raise() build the ordinary
 * Error, and throws a new one with the explanation in front.
 */
#include "platform/db/server_errors.h"

#include <ibase.h>

namespace db::fb {

namespace {

// Finds the code anywhere in the vector, not just in first place. An entry is a tag and one value,
// but isc_arg_cstring has a length and a pointer after its tag: a step of 2 there would read the
// pointer as a tag.
bool hasCode(const ISC_STATUS* vec, ISC_STATUS wanted) {
  for (const ISC_STATUS* p = vec; *p != isc_arg_end;) {
    if (p[0] == isc_arg_gds && p[1] == wanted) return true;
    p += (p[0] == isc_arg_cstring) ? 3 : 2;
  }
  return false;
}

QString serverName(const Location& where) { return QStringLiteral("«%1»").arg(where.host); }

// Port 0 falls back to Firebird's default.
int portOf(const Location& where) { return where.port ? where.port : 3050; }

}  // namespace

void raiseConnectError(const Firebird::FbException& e, const Location& where) {
  if (where.isLocal()) raise(e);
  const ISC_STATUS* vec = e.getStatus()->getErrors();
  QString text;
  // The order matters: isc_network_error usually comes together with a more precise code, so
  // testing it before the lookup, reject and read errors would hide their advice.
  if (hasCode(vec, isc_login)) {
    text = QStringLiteral("Сервер баз данных %1 не принял имя пользователя или пароль. Проверьте пользователя и "
                          "пароль в файле connect.ini в папке программы.")
               .arg(serverName(where));
  } else if (hasCode(vec, isc_net_lookup_err)) {
    text = QStringLiteral("Сервер баз данных %1 не найден в сети. Проверьте имя сервера в строке подключения.")
               .arg(serverName(where));
  } else if (hasCode(vec, isc_connect_reject) || hasCode(vec, isc_net_read_err)) {
    text = QStringLiteral("Сервер баз данных %1 не ответил на подключение к порту %2 за %3 с. Возможно, на этом "
                          "порту работает не сервер Firebird или связь с сервером прервана.")
               .arg(serverName(where))
               .arg(portOf(where))
               .arg(kConnectTimeoutSeconds);
  } else if (hasCode(vec, isc_network_error)) {
    text = QStringLiteral("Сервер баз данных %1 не принимает подключения на порту %2. Возможно, сервер Firebird на "
                          "нём не запущен, порт указан неверно или закрыт сетевым экраном.")
               .arg(serverName(where))
               .arg(portOf(where));
  } else if (hasCode(vec, isc_io_error)) {
    text = QStringLiteral("Сервер баз данных %1 не может открыть файл «%2». Путь к базе данных указывается так, как "
                          "его видит сам сервер, и файл должен быть доступен серверу Firebird.")
               .arg(serverName(where), where.path);
  } else {
    raise(e);
  }
  try {
    // Thrown only to be caught below, so that the new Error keeps the SQL and gds codes callers
    // may test.
    raise(e);
  } catch (const Error& original) {
    throw Error(text + QStringLiteral("\n\n") + original.message(), original.sqlCode(), original.gdsCode());
  }
}

}  // namespace db::fb

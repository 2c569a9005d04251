#include "platform/sheet/package.h"

#include "platform/file/save.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace sheet {

namespace {

zip_t* Z(void* p) { return static_cast<zip_t*>(p); }

// libzip's reasons in the words the user reads.
QString reason(int code) {
  switch (code) {
    case ZIP_ER_NOZIP: return QStringLiteral("это не zip-архив");
    case ZIP_ER_INCONS: return QStringLiteral("архив повреждён или обрезан");
    case ZIP_ER_CRC: return QStringLiteral("не сходится контрольная сумма");
    case ZIP_ER_COMPNOTSUPP: return QStringLiteral("неизвестный способ сжатия");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD: return QStringLiteral("архив зашифрован");
    case ZIP_ER_MEMORY: return QStringLiteral("недостаточно памяти");
    case ZIP_ER_ZLIB:
    case ZIP_ER_READ:
    case ZIP_ER_EOF: return QStringLiteral("данные архива повреждены");
    default: return QStringLiteral("ошибка архива %1").arg(code);
  }
}

}  // namespace

Error Package::damaged(const QString& why) const {
  return Error(QStringLiteral("Файл \"%1\" повреждён или не является книгой Excel (.xlsx): %2")
                   .arg(QFileInfo(path_).fileName(), why));
}

Package::Package(const QString& path) : path_(path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, f.errorString()));
  if (f.size() > kMaxFileSize) throw damaged(QStringLiteral("файл слишком велик"));
  file_ = f.readAll();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(file_.constData(), file_.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!za) {
    const QString why = reason(zip_error_code_zip(&err));
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    throw damaged(why);
  }
  zip_error_fini(&err);
  zip_ = za;
}

Package::~Package() {
  if (zip_) zip_discard(Z(zip_));
}

bool Package::contains(const QString& name) const {
  if (changed_.contains(name)) return true;
  if (removed_.contains(name)) return false;
  return zip_name_locate(Z(zip_), name.toUtf8().constData(), 0) >= 0;
}

QByteArray Package::read(const QString& name) {
  auto it = changed_.constFind(name);
  if (it != changed_.constEnd()) return *it;
  const zip_int64_t index = removed_.contains(name) ? -1 : zip_name_locate(Z(zip_), name.toUtf8().constData(), 0);
  if (index < 0) throw damaged(QStringLiteral("нет части %1").arg(name));
  zip_stat_t st;
  if (zip_stat_index(Z(zip_), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw damaged(QStringLiteral("часть %1 не читается").arg(name));
  const qint64 size = static_cast<qint64>(st.size);
  if (size < 0 || size > kMaxPartSize || readTotal_ + size > kMaxReadTotal)
    throw damaged(QStringLiteral("часть %1 слишком велика после распаковки").arg(name));
  zip_file_t* zf = zip_fopen_index(Z(zip_), index, 0);
  if (!zf) throw damaged(reason(zip_error_code_zip(zip_get_error(Z(zip_)))));
  QByteArray data(size, Qt::Uninitialized);
  qint64 got = 0;
  while (got < size) {
    const zip_int64_t n = zip_fread(zf, data.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  // The size in the directory may lie: data beyond it refuses the part as well.
  char extra;
  const zip_int64_t more = got == size ? zip_fread(zf, &extra, 1) : -1;
  const int code = zip_error_code_zip(zip_file_get_error(zf));
  zip_fclose(zf);
  if (got != size || more != 0)
    throw damaged(QStringLiteral("часть %1: %2").arg(name, more > 0 ? QStringLiteral("размер не совпадает") : reason(code)));
  readTotal_ += size;
  return data;
}

void Package::write(const QString& name, const QByteArray& data) {
  removed_.remove(name);
  changed_.insert(name, data);
}

void Package::remove(const QString& name) {
  changed_.remove(name);
  removed_.insert(name);
}

void Package::save(const QString& path) {
  auto fail = [&](const QString& why) {
    return Error(QStringLiteral("Не удалось сохранить файл \"%1\": %2").arg(path, why));
  };
  // libzip edits a copy in memory and copies every entry not replaced as it is stored.
  zip_error_t err;
  zip_error_init(&err);
  void* copy = std::malloc(static_cast<size_t>(file_.size()) + 1);
  if (!copy) throw fail(reason(ZIP_ER_MEMORY));
  std::memcpy(copy, file_.constData(), static_cast<size_t>(file_.size()));
  zip_source_t* src = zip_source_buffer_create(copy, file_.size(), 1, &err);
  if (!src) {
    std::free(copy);
    zip_error_fini(&err);
    throw fail(reason(ZIP_ER_MEMORY));
  }
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, 0, &err);
  auto abandon = [&](zip_t* z, const QString& why) {
    if (z) zip_discard(z);
    zip_source_free(src);
    zip_error_fini(&err);
    return fail(why);
  };
  if (!za) throw abandon(nullptr, reason(zip_error_code_zip(&err)));
  for (const QString& name : removed_) {
    const zip_int64_t idx = zip_name_locate(za, name.toUtf8().constData(), 0);
    if (idx >= 0 && zip_delete(za, idx) != 0) throw abandon(za, reason(zip_error_code_zip(zip_get_error(za))));
  }
  for (auto it = changed_.constBegin(); it != changed_.constEnd(); ++it) {
    const QByteArray& data = it.value();  // alive until zip_close
    zip_source_t* s = zip_source_buffer(za, data.constData(), data.size(), 0);
    const zip_int64_t idx = s ? zip_file_add(za, it.key().toUtf8().constData(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (s) zip_source_free(s);
      throw abandon(za, reason(zip_error_code_zip(zip_get_error(za))));
    }
    zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(za) != 0) throw abandon(za, reason(zip_error_code_zip(zip_get_error(za))));
  QByteArray out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    const zip_int64_t len = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    if (len > 0) {
      out.resize(len);
      if (zip_source_read(src, out.data(), len) != len) out.clear();
    }
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&err);
  if (out.isEmpty()) throw fail(QStringLiteral("архив не собран"));
  try {
    file::saveWhole(path, out);
  } catch (const file::Error& e) {
    throw Error(e.message());
  }
}

QString Package::relsPartOf(const QString& part) {
  const int slash = part.lastIndexOf(QLatin1Char('/'));
  return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

QString Package::resolve(const QString& sourcePart, const QString& target) {
  if (target.startsWith(QLatin1Char('/'))) return target.mid(1);
  QStringList parts = sourcePart.split(QLatin1Char('/'));
  parts.removeLast();
  for (const QString& seg : target.split(QLatin1Char('/'))) {
    if (seg == QLatin1String("..")) {
      if (!parts.isEmpty()) parts.removeLast();
    } else if (seg != QLatin1String(".") && !seg.isEmpty()) {
      parts.append(seg);
    }
  }
  return parts.join(QLatin1Char('/'));
}

}  // namespace sheet

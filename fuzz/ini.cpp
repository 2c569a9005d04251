// An INI file ("options.ini", "connect.ini") read, every value written back, one more key
// written, saved and read again, as the settings window does. Reading never fails on content;
// a value the file cannot hold is refused with an error; what was saved must read back as the
// same sections, keys and values.

#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ini/ini.h"

namespace {

struct Entry {
  QString section, key, value;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(const ini::IniFile& ini) {
  std::vector<Entry> out;
  for (const QString& section : ini.sections())
    for (const QString& key : ini.keys(section)) out.push_back({section, key, ini.readString(section, key)});
  return out;
}

QString describe(const std::vector<Entry>& list) {
  QString s;
  for (const Entry& e : list) s += QStringLiteral("[%1] %2=%3\n").arg(e.section, e.key, e.value.left(200));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const QString path = fuzz::WriteScratch(QStringLiteral("options.ini"), fuzz::Bytes(data, size));
  ini::IniFile ini(path);
  const QStringList sections = ini.sections();
  std::vector<Entry> expected = entries(ini);
  // Every value written back as it was read, and one value more: the last one read, under a
  // key of a section the file may or may not have.
  const Entry extra{QStringLiteral("local"), QStringLiteral("fuzz_value"),
                    expected.empty() ? QStringLiteral(" \"x\" ") : expected.back().value};
  try {
    for (const Entry& e : expected) ini.writeString(e.section, e.key, e.value);
    ini.writeString(extra.section, extra.key, extra.value);
    ini.save();
  } catch (const ini::Error& e) {
    fuzz::Refused(e);
    fuzz::EndRun();
    return 0;  // a character Windows-1251 lacks, from a file read as UTF-8
  }
  const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
  bool replaced = false;
  for (Entry& e : expected)
    if (same(e.section, extra.section) && same(e.key, extra.key)) {
      e.value = extra.value;
      replaced = true;
    }
  if (!replaced) {
    // After the keys of its section where the file has one, else in a new section at the end.
    Entry e = extra;
    auto at = expected.end();
    for (const QString& section : sections) {
      if (!same(section, extra.section)) continue;
      e.section = section;
      at = expected.begin();
      for (const QString& before : sections) {
        while (at != expected.end() && at->section == before) ++at;
        if (before == section) break;
      }
      break;
    }
    expected.insert(at, e);
  }
  const std::vector<Entry> again = entries(ini::IniFile(path));
  FUZZ_CHECK(again == expected, describe(expected) + QStringLiteral("---\n") + describe(again));
  fuzz::EndRun();
  return 0;
}
